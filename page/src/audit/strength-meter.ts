// A one-line strength verdict under a password input (the editor) or beside a
// generated value (the generator), filled in when the estimator answers.
import { escapeHtml } from '../util/escape';
import { pageStrengthService } from './strength-client';
import { strengthSummary, strengthTone, type StrengthTone } from './verdict';

const TONE_CLASS: Record<StrengthTone, string> = {
  rose: 'bg-rose-500/10 text-rose-600 dark:text-rose-400',
  amber: 'bg-amber-500/10 text-amber-600 dark:text-amber-400',
  blue: 'bg-blue-500/10 text-blue-600 dark:text-blue-400',
  emerald: 'bg-emerald-500/10 text-emerald-600 dark:text-emerald-400',
};
const BASE_CLASS = 'inline-block px-1.5 py-0.5 rounded text-[10px]';
const WAITING_TEXT = '强度评估中…';
const TYPING_PAUSE_MS = 120;

/** Latest request per element: a slower earlier answer must not overwrite a later one. */
const latest = new WeakMap<HTMLElement, number>();
let sequence = 0;

/** Shows the estimator's verdict on `password` in `el`; empty input clears it. */
export function showStrengthVerdict(el: HTMLElement | null, password: string): void {
  if (!el) return;
  const ticket = ++sequence;
  latest.set(el, ticket);
  if (!password) {
    el.textContent = '';
    el.className = '';
    return;
  }
  if (!el.textContent) {
    el.className = `${BASE_CLASS} theme-subtle theme-text-muted`;
    el.textContent = WAITING_TEXT;
  }
  pageStrengthService.estimate([password]).then(([v]) => {
    if (latest.get(el) !== ticket || !v) return;
    el.className = `${BASE_CLASS} ${TONE_CLASS[strengthTone(v)]}`;
    el.textContent = strengthSummary(v);
  }, () => {
    if (latest.get(el) === ticket) el.textContent = '';
  });
}

/** Markup of the verdict line under the password input of field `fieldKey`. */
export function strengthMeterSlot(fieldKey: string): string {
  return `<div class="mt-1 min-h-[18px]"><span data-strength-for="${escapeHtml(fieldKey)}"></span></div>`;
}

const timers = new WeakMap<HTMLElement, ReturnType<typeof setTimeout>>();

/** Re-evaluates the verdict line of one input (after typing stops, or at once). */
export function updateStrengthMeter(input: HTMLInputElement, immediately = false): void {
  const key = input.dataset.fieldKey;
  const root = input.closest('form, [role="dialog"], .fixed') ?? document;
  const el = key ? root.querySelector<HTMLElement>(`[data-strength-for="${CSS.escape(key)}"]`) : null;
  if (!el) return;
  clearTimeout(timers.get(el));
  if (immediately) return showStrengthVerdict(el, input.value);
  timers.set(el, setTimeout(() => showStrengthVerdict(el, input.value), TYPING_PAUSE_MS));
}

/** Every verdict line inside `root`, from its input's current value. */
export function refreshStrengthMeters(root: ParentNode): void {
  for (const el of root.querySelectorAll<HTMLElement>('[data-strength-for]')) {
    const input = root.querySelector<HTMLInputElement>(`input[data-field-key="${CSS.escape(el.dataset.strengthFor ?? '')}"]`);
    showStrengthVerdict(el, input?.value ?? '');
  }
}
