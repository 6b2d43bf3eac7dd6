// Small shared helpers.

export type Rec = Record<string, unknown>;

export function isObject(v: unknown): v is Rec {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/** Sets an own member even for names such as "__proto__", which plain assignment would not. */
export function setOwn(target: Rec, key: string, value: unknown): void {
  if (key === '__proto__') {
    Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
  } else {
    target[key] = value;
  }
}

export function hasOwn(target: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(target, key);
}

export function asText(v: unknown): string {
  return v === undefined || v === null ? '' : String(v);
}
