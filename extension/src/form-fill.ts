// Finding a login form's fields and filling them the way a typing user would,
// so that the page's own scripts (React, Vue, Angular…) see the values.
// Only fields a user can see count: honeypots hidden from people are left
// alone. Fields inside open shadow roots and same-origin frames are found too.

export interface FillRequest {
  username: string;
  password: string;
  totp: string;
  autoSubmit: boolean;
}

export interface FillResult {
  username: boolean;
  password: boolean;
  totp: boolean;
  submitted: boolean;
}

export interface LoginFields {
  username: HTMLInputElement | null;
  password: HTMLInputElement | null;
  totp: HTMLInputElement | null;
}

const TEXTUAL_TYPES = new Set(['', 'text', 'email', 'tel', 'number']);
const USERNAME_HINT = /user|login|email|e-mail|mail|account|identifier|phone|mobile|账号|帐号|用户名|邮箱|手机/i;
const OTP_HINT = /one[-_ ]?time|otp|totp|2fa|mfa|two[-_ ]?factor|verification|verify|auth[-_ ]?code|security[-_ ]?code|验证码|动态码|动态口令|校验码/i;
const NOT_OTP_HINT = /captcha|zip|postal|coupon|promo|invite|邀请/i;
const SEARCH_HINT = /search|query|^q$|搜索/i;
const SUBMIT_TEXT = /^(log ?in|sign ?in|next|continue|submit|verify|confirm|go|登录|登入|下一步|继续|提交|验证|确认)\b|登录|登入|下一步|继续|验证/i;

/** Every input in the document, open shadow roots and same-origin frames, in document order. */
export function collectInputs(doc: Document): HTMLInputElement[] {
  const found: HTMLInputElement[] = [];
  const visit = (root: Document | ShadowRoot | Element) => {
    for (const el of Array.from(root.querySelectorAll('*'))) {
      if (el.tagName === 'INPUT') found.push(el as HTMLInputElement);
      if (el.shadowRoot) visit(el.shadowRoot);
      if (el.tagName === 'IFRAME' || el.tagName === 'FRAME') {
        let inner: Document | null = null;
        try {
          inner = (el as HTMLIFrameElement).contentDocument;  // null or throws for another origin
        } catch {
          inner = null;
        }
        if (inner?.documentElement && isVisible(el)) visit(inner);
      }
    }
  };
  visit(doc);
  return found;
}

function hasLayout(el: Element): boolean {
  const body = el.ownerDocument.body;
  return !!body && body.getBoundingClientRect().width > 0;
}

/** Seen by a person: not hidden by type, attribute or style on itself or an ancestor, not pushed off-screen, not zero-sized. */
export function isVisible(el: Element): boolean {
  if (el instanceof el.ownerDocument.defaultView!.HTMLInputElement && (el.type === 'hidden' || el.disabled)) return false;
  const view = el.ownerDocument.defaultView;
  for (let node: Element | null = el; node; node = parentAcrossShadow(node)) {
    if (node.hasAttribute('hidden') || node.getAttribute('aria-hidden') === 'true') return false;
    const style = view?.getComputedStyle(node);
    if (style) {
      if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse') return false;
      if (parseFloat(style.opacity || '1') === 0) return false;
      if ((style.position === 'absolute' || style.position === 'fixed') &&
          (parseFloat(style.left) <= -500 || parseFloat(style.top) <= -500)) return false;
      const tiny = (v: string) => v.endsWith('px') && parseFloat(v) <= 1;
      if (tiny(style.width) || tiny(style.height)) return false;
    }
  }
  if (hasLayout(el)) {
    const rect = el.getBoundingClientRect();
    if (rect.width <= 1 || rect.height <= 1) return false;
    if (rect.right <= 0 || rect.bottom <= 0) return false;
  }
  return true;
}

function parentAcrossShadow(el: Element): Element | null {
  if (el.parentElement) return el.parentElement;
  const root = el.getRootNode();
  if (root && (root as ShadowRoot).host) return (root as ShadowRoot).host;
  const frame = el.ownerDocument.defaultView?.frameElement ?? null;
  return el === el.ownerDocument.documentElement ? frame : null;
}

function hints(input: HTMLInputElement): string {
  return [input.name, input.id, input.getAttribute('placeholder') ?? '', input.getAttribute('aria-label') ?? '',
    input.getAttribute('autocomplete') ?? ''].join(' ');
}

function autocompleteOf(input: HTMLInputElement): string[] {
  return (input.getAttribute('autocomplete') ?? '').toLowerCase().split(/\s+/).filter(Boolean);
}

function isOtpField(input: HTMLInputElement): boolean {
  if (input.type === 'password' && !autocompleteOf(input).includes('one-time-code')) return false;
  if (autocompleteOf(input).includes('one-time-code')) return true;
  if (!TEXTUAL_TYPES.has(input.type) && input.type !== 'password') return false;
  const text = hints(input);
  if (NOT_OTP_HINT.test(text) || !OTP_HINT.test(text)) return false;
  const max = input.maxLength;
  return input.inputMode === 'numeric' || input.getAttribute('inputmode') === 'numeric' || (max > 0 && max <= 8) || /code|码/i.test(text);
}

function isUsernameCandidate(input: HTMLInputElement): boolean {
  if (!TEXTUAL_TYPES.has(input.type)) return false;
  if (input.type === 'number') return false;
  return !SEARCH_HINT.test(hints(input)) && input.getAttribute('role') !== 'searchbox';
}

/** The fields of the login form a person sees on this page. */
export function findLoginFields(doc: Document): LoginFields {
  const inputs = collectInputs(doc).filter((i) => isVisible(i) && !i.readOnly);
  const otp = inputs.find(isOtpField) ?? null;
  const passwords = inputs.filter((i) => i.type === 'password' && i !== otp);
  // A page with both sign-in and sign-up: the field for the current password.
  const password = passwords.find((i) => autocompleteOf(i).includes('current-password'))
    ?? passwords.find((i) => !autocompleteOf(i).includes('new-password'))
    ?? null;
  const candidates = inputs.filter((i) => i !== otp && isUsernameCandidate(i));
  let username = candidates.find((i) => autocompleteOf(i).some((a) => a === 'username' || a === 'email')) ?? null;
  if (!username && password) {
    // The last text field before the password, in its form when it has one.
    const before = candidates.filter((i) => precedes(i, password) && (!password.form || i.form === password.form));
    username = before[before.length - 1] ?? null;
  }
  if (!username && !password) {
    // First step of a two-step login: one field that names a user, or the only text field of a form.
    username = candidates.find((i) => USERNAME_HINT.test(hints(i))) ?? null;
    if (!username) {
      const inForms = candidates.filter((i) => i.form);
      if (inForms.length === 1 && candidates.length === 1) username = inForms[0];
    }
  }
  return { username, password, totp: otp };
}

function precedes(a: Element, b: Element): boolean {
  if (a.ownerDocument !== b.ownerDocument || a.getRootNode() !== b.getRootNode()) {
    // Different trees: compare their hosts in the outer document.
    return true;
  }
  return !!(a.compareDocumentPosition(b) & 4);
}

/** Sets the value through the element's own setter and fires what a typing user fires. */
export function setFieldValue(input: HTMLInputElement, value: string): void {
  const view = input.ownerDocument.defaultView!;
  input.focus();
  const setter = Object.getOwnPropertyDescriptor(view.HTMLInputElement.prototype, 'value')?.set;
  if (setter) setter.call(input, value);
  else input.value = value;
  input.dispatchEvent(new view.Event('input', { bubbles: true, composed: true }));
  input.dispatchEvent(new view.Event('change', { bubbles: true, composed: true }));
  input.blur();
}

function submitButton(field: HTMLInputElement): HTMLElement | null {
  const form = field.form;
  const scope: ParentNode = form ?? (field.getRootNode() as Document | ShadowRoot);
  const buttons = Array.from(scope.querySelectorAll<HTMLElement>('button, input[type="submit"], input[type="image"], [role="button"]'))
    .filter((b) => isVisible(b) && !(b as HTMLButtonElement).disabled);
  const typed = buttons.find((b) => (b.getAttribute('type') ?? '').toLowerCase() === 'submit');
  if (typed) return typed;
  const named = buttons.find((b) => SUBMIT_TEXT.test(((b as HTMLInputElement).value || b.textContent || '').trim()));
  if (named) return named;
  // In a form a button without a type submits it.
  return form ? buttons.find((b) => b.tagName === 'BUTTON' && !b.hasAttribute('type')) ?? null : null;
}

function submit(field: HTMLInputElement): boolean {
  const button = submitButton(field);
  if (button) {
    button.click();
    return true;
  }
  const form = field.form;
  if (!form) return false;
  if (typeof form.requestSubmit === 'function') form.requestSubmit();
  else form.submit();
  return true;
}

/** Fills what the page asks for now; submits after the last field filled when asked. */
export function fillLoginForm(doc: Document, request: FillRequest): FillResult {
  const fields = findLoginFields(doc);
  const result: FillResult = { username: false, password: false, totp: false, submitted: false };
  let last: HTMLInputElement | null = null;
  if (fields.username && request.username) {
    setFieldValue(fields.username, request.username);
    result.username = true;
    last = fields.username;
  }
  if (fields.password && request.password) {
    setFieldValue(fields.password, request.password);
    result.password = true;
    last = fields.password;
  }
  if (fields.totp && request.totp) {
    setFieldValue(fields.totp, request.totp);
    result.totp = true;
    last = fields.totp;
  }
  if (last && request.autoSubmit) result.submitted = submit(last);
  return result;
}
