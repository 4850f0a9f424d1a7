// Markup written once and used in several places: `x-block="'id'"` fills the
// element with a copy of the template of that id. The copy is bound like any
// other markup inside the element, so an `x-data` on the element can hand it
// what differs between the places.
export function markupBlock(Alpine) {
  Alpine.directive('block', (el, { expression }, { evaluate }) => {
    const template = el.ownerDocument.getElementById(evaluate(expression));
    if (template?.content) el.replaceChildren(template.content.cloneNode(true));
  });
}
