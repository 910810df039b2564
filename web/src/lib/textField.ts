// Whether the element is a text field, where typed keys are the field's: an INPUT, TEXTAREA or SELECT.
export function isTextField(element: Element | null): boolean {
  const tag = element?.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT";
}
