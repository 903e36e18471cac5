/** A text field the on-screen keyboard types into. */
export type KeyboardField = HTMLInputElement | HTMLTextAreaElement;

/** What the standard keyboard's own component lets us do with the text it holds. */
export interface StandardKeyboardHandle {
  setInput: (text: string) => void;
  getInput: () => string;
  clearInput: () => void;
}
