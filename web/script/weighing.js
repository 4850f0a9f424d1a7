// Measured products at the counter: the quantity dialog a tapped or
// scanned weighed product opens, and the scale on the counter when the
// shell's bridge offers one (`platform.shell.scale`). With a scale, a
// product sold by weight is weighed at once: the shell asks the scale and
// waits for a steady weight; motion, an empty scale or an overload say so
// and leave the basket as it was, and a scale that does not answer opens
// the number field. Products sold by the litre or the metre, and every
// measured product without a scale, get the dialog's number field.
//
// The shell answers `scale.weigh()` with { ok: true, weight } (kilograms)
// or { ok: false, status: "motion" | "zero" | "overload" | "no-answer", error }.

import { parseQuantity, takesWeight, tilePriceText, unitOf, weightQuantity } from './units.js';

export const SCALE_REFUSALS = Object.freeze({
  motion: ['Scale Not Steady', 'The weight did not settle. Hold the goods still and weigh again.'],
  zero: ['Nothing on the Scale', 'Put the goods on the scale and weigh again.'],
  overload: ['Scale Overloaded', "The load is beyond the scale's range."],
});
// A scale that cannot be reached at all; the shell's message says why.
export const SCALE_FAILED_TITLE = 'Scale Not Available';
export const SCALE_SILENT = ['Scale Not Answering', 'The scale did not answer. Check its cable, or type the quantity.'];

export function scaleOf(platform) {
  const scale = platform?.shell?.scale;
  return scale && typeof scale.weigh === 'function' ? scale : null;
}

async function ask(call) {
  try {
    const answer = await call();
    return answer && typeof answer === 'object' ? answer : { ok: false };
  } catch (error) {
    return { ok: false, error: String(error?.message ?? error ?? '') };
  }
}

export function weighingPart(platform) {
  const scale = scaleOf(platform);

  return {
    hasScale: scale !== null,
    // The quantity dialog: its product, the typed text and what is wrong with it.
    showQuantityModal: false,
    quantityProduct: null,
    get quantityTitle() {
      return this.quantityProduct?.name ?? 'Quantity';
    },
    quantityInput: '',
    quantityError: '',
    // A weighing is under way (the scale is asked once at a time).
    weighing: false,

    // The tile's price: "₦4.20 / kg" for a measured product.
    tilePrice(product) {
      return tilePriceText(product, this.config?.currency);
    },

    quantityUnit() {
      return unitOf(this.quantityProduct);
    },

    start() {
      this.measuredProduct = (product) => this.askQuantity(product);
    },

    // A measured product was tapped or scanned (see addToCart).
    askQuantity(product) {
      if (scale && takesWeight(product)) {
        this.weighProduct(product);
        return;
      }
      this.typeQuantity(product);
    },

    // The dialog's number field, for the product.
    typeQuantity(product) {
      this.quantityProduct = product;
      this.quantityInput = '';
      this.quantityError = '';
      this.showQuantityModal = true;
    },

    confirmQuantity() {
      const product = this.quantityProduct;
      if (!product) return;
      const quantity = parseQuantity(this.quantityInput, product);
      if (quantity === null) {
        this.quantityError = `Enter a quantity in ${unitOf(product)} with up to three decimals.`;
        return;
      }
      if (this.addQuantity(product, quantity)) this.closeQuantity();
    },

    closeQuantity() {
      this.showQuantityModal = false;
      this.quantityProduct = null;
      this.quantityInput = '';
      this.quantityError = '';
    },

    // Asks the scale for the product's weight and puts it on the line.
    // Resolves to whether a weight was taken.
    async weighProduct(product) {
      if (!scale || this.weighing) return false;
      this.weighing = true;
      let answer;
      try {
        answer = await ask(() => scale.weigh());
      } finally {
        this.weighing = false;
      }
      const weight = Number(answer.weight);
      if (answer.ok === true && Number.isFinite(weight) && weight > 0) {
        return this.addQuantity(product, weightQuantity(product, weight));
      }
      const silent = answer.status === 'no-answer' || !answer.error;
      const [title, message] = SCALE_REFUSALS[answer.status] ?? [
        silent ? SCALE_SILENT[0] : SCALE_FAILED_TITLE,
        answer.error || SCALE_SILENT[1],
      ];
      this.showToast('warning', title, message);
      this.playSound('error');
      // A scale that cannot be reached does not stop the sale: the weight
      // read off another scale can be typed.
      if (!SCALE_REFUSALS[answer.status]) this.typeQuantity(product);
      return false;
    },
  };
}
