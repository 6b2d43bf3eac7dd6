// Plug-in package and pack formats: what a loadable package is, and how a pack
// (or a single package) becomes the list of packages to load. DOM-free.
import { PLUGIN_TEXTS } from './catalogue';

export const PACKAGE_FORMAT = 'tessary-plugin-v1';
export const PACK_FORMAT = 'tessary-plugin-pack-v1';
export const RUNTIME_NAMES = ['pdflib', 'jsqr'] as const;
export type RuntimeName = (typeof RUNTIME_NAMES)[number];

export interface PluginPackage {
  format: typeof PACKAGE_FORMAT;
  id: string;
  code: string;
  requiresPdf?: boolean;
  requiresJsQr?: boolean;
  embeddedRuntimes?: Partial<Record<RuntimeName, string>>;
  [other: string]: unknown;
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** The host's rule for ids and runtime names (trimmed, 1–64 bytes, a–z 0–9 - _, not starting with _). */
export function isValidPluginName(raw: unknown): boolean {
  if (typeof raw !== 'string') return false;
  const name = raw.trim();
  return /^[a-z0-9-][a-z0-9_-]{0,63}$/.test(name);
}

export function isPluginPackage(pkg: unknown): pkg is PluginPackage {
  return isObject(pkg) && pkg.format === PACKAGE_FORMAT && typeof pkg.id === 'string' && pkg.id.trim() !== ''
    && typeof pkg.code === 'string' && pkg.code !== '';
}

/** The package, or the loader's error for anything else. */
export function checkPluginPackage(pkg: unknown): PluginPackage {
  if (!isPluginPackage(pkg)) throw new Error(PLUGIN_TEXTS.invalidPackage);
  return pkg;
}

/** The runtimes a package needs, each with the text it carries (or undefined). */
export function neededRuntimes(pkg: PluginPackage): Array<{ name: RuntimeName; embedded?: string }> {
  const embedded = isObject(pkg.embeddedRuntimes) ? pkg.embeddedRuntimes : {};
  const text = (name: RuntimeName) => (typeof embedded[name] === 'string' && embedded[name] ? (embedded[name] as string) : undefined);
  const out: Array<{ name: RuntimeName; embedded?: string }> = [];
  if (pkg.requiresPdf === true || text('pdflib')) out.push({ name: 'pdflib', embedded: text('pdflib') });
  if (pkg.requiresJsQr === true || text('jsqr')) out.push({ name: 'jsqr', embedded: text('jsqr') });
  return out;
}

export interface PackContents {
  /** Runtime texts the pack carries. */
  runtimes: Partial<Record<RuntimeName, string>>;
  /** Packages in order; each is stored as given (re-serialised). Entries may be invalid: the loader rejects them in turn. */
  packages: unknown[];
}

/**
 * A pack's packages (with the pack's runtimes copied into those that need one and
 * do not carry it), or a single package; anything else is an unknown format.
 */
export function readPackOrPackage(data: unknown): PackContents {
  if (isObject(data) && data.format === PACK_FORMAT && Array.isArray(data.plugins)) {
    const runtimes: Partial<Record<RuntimeName, string>> = {};
    const given = isObject(data.runtimes) ? data.runtimes : {};
    for (const name of RUNTIME_NAMES) if (typeof given[name] === 'string' && given[name]) runtimes[name] = given[name] as string;
    const packages = data.plugins.map((pkg) => {
      if (!isObject(pkg)) return pkg;
      const embedded: Record<string, unknown> = isObject(pkg.embeddedRuntimes) ? { ...pkg.embeddedRuntimes } : {};
      let copied = false;
      for (const [name, flag] of [['pdflib', 'requiresPdf'], ['jsqr', 'requiresJsQr']] as const) {
        if (pkg[flag] === true && runtimes[name] && !(typeof embedded[name] === 'string' && embedded[name])) {
          embedded[name] = runtimes[name];
          copied = true;
        }
      }
      return copied ? { ...pkg, embeddedRuntimes: embedded } : pkg;
    });
    return { runtimes, packages };
  }
  if (isObject(data) && data.format === PACKAGE_FORMAT) return { runtimes: {}, packages: [data] };
  throw new Error(PLUGIN_TEXTS.unknownFormat);
}

/** Parses a stored or downloaded text; a parse failure keeps the parser's message. */
export function parsePackageText(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch (err) {
    throw new Error(`JSON 解析失败: ${(err as Error).message}`);
  }
}
