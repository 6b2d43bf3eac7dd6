// Time texts: ISO 8601 UTC with milliseconds out; ISO dates/date-times and the old local display time in.

export const EPOCH_ISO = '1970-01-01T00:00:00.000Z';

export function nowIso(): string {
  return new Date().toISOString();
}

// Date or date-time, with T, t or a space between; no zone means local time, a date alone UTC midnight.
const TIME_RE = /^([+-]\d{6}|\d{4})-(\d{2})-(\d{2})(?:[Tt ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d+))?)?([Zz]|[+-]\d{2}:?\d{2})?)?$/;

const MAX_TIME_MS = 8.64e15;

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0)) ? 29 : 28;
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

/** Milliseconds since 1970 for a valid time text, NaN otherwise. */
export function parseTimeMs(text: unknown): number {
  if (typeof text !== 'string' || text.length < 10 || text.length > 48) return NaN;
  if (text.length === 24) {
    const fast = parseIsoUtc(text);
    if (!Number.isNaN(fast)) return fast;
  }
  const m = TIME_RE.exec(text);
  if (!m) return NaN;
  if (m[1] === '-000000') return NaN;
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return NaN;
  const date = new Date(0);
  if (m[4] === undefined) {
    date.setUTCFullYear(year, month - 1, day);
    return checked(date.getTime());
  }
  const hour = Number(m[4]);
  const minute = Number(m[5]);
  const second = m[6] === undefined ? 0 : Number(m[6]);
  const ms = m[7] === undefined ? 0 : Number((m[7] + '00').slice(0, 3));
  if (minute > 59 || second > 59) return NaN;
  if (hour > 24 || (hour === 24 && (minute !== 0 || second !== 0 || (m[7] !== undefined && /[1-9]/.test(m[7]))))) return NaN;
  const zone = m[8];
  if (zone === undefined) {
    // A text without zone is local time, whether ISO or the old display form.
    const local = new Date(2000, 0, 1);
    local.setFullYear(year, month - 1, day);
    local.setHours(hour, minute, second, ms);
    return checked(local.getTime());
  }
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, second, ms);
  let offset = 0;
  if (zone !== 'Z' && zone !== 'z') {
    const digits = zone.replace(':', '');
    const oh = Number(digits.slice(1, 3));
    const om = Number(digits.slice(3, 5));
    if (oh > 23 || om > 59) return NaN;
    offset = (oh * 60 + om) * 60000 * (zone[0] === '-' ? -1 : 1);
  }
  return checked(date.getTime() - offset);
}

function checked(ms: number): number {
  return Number.isFinite(ms) && Math.abs(ms) <= MAX_TIME_MS ? ms : NaN;
}

export function isValidTime(text: unknown): boolean {
  return !Number.isNaN(parseTimeMs(text));
}

/** Record time: a valid time text in milliseconds, 0 for anything else. */
export function timeOrZero(text: unknown): number {
  const ms = parseTimeMs(text);
  return Number.isNaN(ms) ? 0 : ms;
}

export function isoFromMs(ms: number): string {
  return new Date(ms).toISOString();
}

/** A valid time text rewritten as ISO UTC with milliseconds, else the epoch text. */
export function normalizeTimeText(text: unknown): string {
  const ms = parseTimeMs(text);
  return Number.isNaN(ms) ? EPOCH_ISO : isoFromMs(ms);
}

function digits(text: string, from: number, count: number): number {
  let n = 0;
  for (let i = from; i < from + count; i++) {
    const d = text.charCodeAt(i) - 48;
    if (d < 0 || d > 9) return NaN;
    n = n * 10 + d;
  }
  return n;
}

// The form every client writes ("2026-01-02T03:04:05.678Z"), read without the general pattern.
function parseIsoUtc(t: string): number {
  if (t.charCodeAt(4) !== 45 || t.charCodeAt(7) !== 45 || t.charCodeAt(10) !== 84 || t.charCodeAt(13) !== 58
    || t.charCodeAt(16) !== 58 || t.charCodeAt(19) !== 46 || t.charCodeAt(23) !== 90) return NaN;
  const year = digits(t, 0, 4);
  const month = digits(t, 5, 2);
  const day = digits(t, 8, 2);
  const hour = digits(t, 11, 2);
  const minute = digits(t, 14, 2);
  const second = digits(t, 17, 2);
  const ms = digits(t, 20, 3);
  // NaN fails every comparison below, so malformed digits fall through to the general reader.
  if (!(year >= 100 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month)
    && hour <= 23 && minute <= 59 && second <= 59 && ms >= 0)) return NaN;
  return Date.UTC(year, month - 1, day, hour, minute, second, ms);
}
