// Code lookup: codes typed into the code field, typed by a keyboard-like
// reader (code-reader.js) or read by the camera (camera.js) are parsed
// (scan-codes.js), looked up in the catalogue and added to the active basket;
// a label code also records the label on the basket so the same item cannot
// be sold twice in one basket.
//
// ScannedLabel: { id, uuid, status, code, product_id, scanned_at }

import { extractCodeFromUrl, typedCodeText } from './scan-codes.js';
import { labelLayoutsOf, labelProductCodes, parseWeighedLabel } from './label-codes.js';
import { isMeasured, roundQuantity, takesWeight, unitOf, weightQuantity } from './units.js';

// How long the basket line a scan added or counted up stays highlighted.
export const SCANNED_LINE_MS = 1500;

function isScannedCode(code) {
  return code !== null && typeof code === 'object';
}

export function scannerPart(platform) {
  return {
    // The basket line the latest scan added or counted up, while it is
    // highlighted (the markup scrolls it into view), and that scan's number,
    // so scanning the same product again highlights it anew.
    scannedLine: null,

    // The scanner panel's camera button and the mode selector: codes the
    // camera reads go to the lookup.
    toggleCodeCamera() {
      return this.toggleCameraScanner(false, (code) => this.scanQR(code, false));
    },

    startCodeCamera() {
      return this.startCameraScan(false, (code) => this.scanQR(code, false));
    },

    // The mode selector's change: the camera stops (a restart due with it),
    // and the status, the error and the code field are cleared.
    reset_scanner() {
      this.releaseCamera();
      this.manualBarcode = '';
      this.cameraStatus = '';
      this.cameraError = '';
    },

    extractCodeFromUrl(text) {
      return extractCodeFromUrl(text);
    },

    scanBarcode() {
      this.scanQR(this.manualBarcode, true);
    },

    // `manual`: the text was typed, so a bare code gets its "#". After a
    // camera code the camera opens again by itself (camera.js).
    scanQR(code, manual = false) {
      const parsed = isScannedCode(code) ? code : extractCodeFromUrl(manual ? typedCodeText(code) : code);
      if (!parsed) {
        this.showToast('error', 'Error', 'Invalid QR code identifier');
        return;
      }
      let match = this.findByCode(parsed);
      if (!match || match.misread) {
        // Not a product's own code: perhaps a label with a weight or a price.
        const label = parseWeighedLabel(parsed.raw, labelLayoutsOf(this.config?.label_layouts));
        if (label && !label.misread) {
          this.sellWeighedLabel(label);
          return;
        }
        if (label?.misread) match = label;
      }
      if (match?.misread) {
        // A pack barcode with a wrong check digit was read wrongly; the
        // product may well exist.
        this.showToast('error', 'Misread Code', `The code ${match.misread} could not be read. Scan it again.`);
        this.playSound('error');
        return;
      }
      if (!match) {
        // A label code names no product of its own: show what was looked for.
        this.showToast('error', 'Not Found', `No product found (${parsed.productUuid ?? parsed.labelUuid})`);
        this.playSound('error');
        return;
      }
      const { product, label } = match;
      if (label && isMeasured(product)) {
        // An item label stands for one piece; how much of a weighed or
        // measured product is sold comes from the scale or a scale label.
        this.showToast(
          'error',
          'Label Not Accepted',
          `${product.name ?? product.uuid} is sold by ${unitOf(product)}: an item label cannot say how much. ` +
            'Weigh it, or scan its scale label.',
        );
        this.playSound('error');
        return;
      }
      if (!Array.isArray(this.scannedLabels)) this.scannedLabels = [];
      if (label) {
        if (this.scannedLabels.some((entry) => entry?.uuid === label.uuid)) {
          this.showToast('warning', 'Already Scanned', label.uuid);
          this.playSound('error');
          return;
        }
        // In place: the list is the active basket's own, so the label stays
        // recorded even when the basket refuses the product below.
        this.scannedLabels.push({
          id: label.id,
          uuid: label.uuid,
          status: label.status,
          code: label.uuid,
          product_id: product.id,
          scanned_at: platform.now(),
        });
      }
      this.addToCart(product);
      this.showScannedLine(product);
      this.playSound('scan');
      this.manualBarcode = '';
    },

    // A weight label sells its weight at the product's price per kilogram;
    // a price label sells the product for exactly its price.
    sellWeighedLabel(label) {
      const product = this.labelProduct(label);
      if (!product) {
        this.showToast('error', 'Not Found', `No product found (${label.gtin ?? label.item})`);
        this.playSound('error');
        return;
      }
      const price = Number(product.sale_price);
      const byWeight = label.kind === 'weight';
      if (!isMeasured(product) || (byWeight && !takesWeight(product)) || (!byWeight && !(price > 0))) {
        this.showToast(
          'error',
          'Label Not Accepted',
          `${product.name ?? product.uuid} is not sold by ${byWeight ? 'weight' : 'its label price'}.`,
        );
        this.playSound('error');
        return;
      }
      const quantity = byWeight ? weightQuantity(product, label.value) : roundQuantity(label.value / price);
      if (!(quantity > 0)) {
        this.showToast('error', 'Label Not Accepted', `The label holds no ${byWeight ? 'weight' : 'price'}.`);
        this.playSound('error');
        return;
      }
      if (!this.addQuantity(product, quantity, byWeight ? null : label.value)) return;
      this.showScannedLine(product);
      this.playSound('scan');
      this.manualBarcode = '';
    },

    // A label's product: by the GTIN of a GS1 string; by the item digits as
    // a product code or a barcode, then by the barcode of prefix and item.
    labelProduct(label) {
      for (const code of labelProductCodes(label)) {
        const found = this.findByCode({ raw: code, productUuid: `#${code}`, labelUuid: null });
        if (found?.product) return found.product;
      }
      return null;
    },

    showScannedLine(product) {
      const line = this.cart?.find((entry) => entry.id === product.id);
      if (!line) return;
      const mark = { id: line.id, scan: (this.scannedLine?.scan ?? 0) + 1 };
      this.scannedLine = mark;
      platform.setTimeout(() => {
        if (this.scannedLine?.scan === mark.scan) this.scannedLine = null;
      }, SCANNED_LINE_MS);
    },

    isScannedLine(line) {
      return this.scannedLine !== null && this.scannedLine.id === line?.id;
    },
  };
}
