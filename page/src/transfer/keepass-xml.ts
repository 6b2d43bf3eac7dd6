// The XML export of the KeePass family (KeePass 2, KeePassXC): entries with their
// group path; history copies and the recycle bin are left out.
import { XMLParser } from 'fast-xml-parser';

export interface KeepassEntry {
  title: string;
  url: string;
  username: string;
  password: string;
  notes: string;
  totp: string;
  group: string;
}

type Node = Record<string, unknown>;

const asList = (v: unknown): Node[] => (Array.isArray(v) ? v : v && typeof v === 'object' ? [v as Node] : []) as Node[];
const textOf = (v: unknown): string => {
  if (v == null) return '';
  if (typeof v === 'object') return textOf((v as Node)['#text']);
  return String(v);
};

export function looksLikeKeepassXml(text: string): boolean {
  return /^\s*(<\?xml[^>]*>\s*)?(<!--[\s\S]*?-->\s*)*<KeePassFile[\s>]/.test(text);
}

function entryStrings(entry: Node): Map<string, string> {
  const strings = new Map<string, string>();
  for (const s of asList(entry.String)) strings.set(textOf(s.Key), textOf(s.Value));
  return strings;
}

function totpOf(strings: Map<string, string>): string {
  const otp = strings.get('otp') ?? strings.get('TOTP Seed') ?? strings.get('TimeOtp-Secret-Base32') ?? '';
  return otp.trim();
}

/** Entries of a KeePass XML export; throws when the text is not one. */
export function parseKeepassXml(text: string): KeepassEntry[] {
  const parser = new XMLParser({
    ignoreAttributes: false,
    parseTagValue: false,
    trimValues: false,
    processEntities: true,
    isArray: (name) => name === 'Group' || name === 'Entry' || name === 'String',
  });
  const doc = parser.parse(text, true) as Node;
  const file = doc.KeePassFile as Node | undefined;
  if (!file || typeof file !== 'object') throw new Error('not a KeePass XML export');
  const meta = (file.Meta ?? {}) as Node;
  const binEnabled = textOf(meta.RecycleBinEnabled).toLowerCase() !== 'false';
  const binUuid = binEnabled ? textOf(meta.RecycleBinUUID) : '';
  const entries: KeepassEntry[] = [];
  const walk = (group: Node, path: string[], depth: number) => {
    if (binUuid && textOf(group.UUID) === binUuid) return;
    const name = textOf(group.Name);
    // The top group is the database itself; its name says nothing about the entry.
    const here = depth === 0 ? path : [...path, name];
    for (const entry of asList(group.Entry)) {
      const s = entryStrings(entry);
      entries.push({
        title: (s.get('Title') ?? '').trim(),
        url: (s.get('URL') ?? '').trim(),
        username: (s.get('UserName') ?? '').trim(),
        password: s.get('Password') ?? '',
        notes: s.get('Notes') ?? '',
        totp: totpOf(s),
        group: here.join('/'),
      });
    }
    for (const child of asList(group.Group)) walk(child, here, depth + 1);
  };
  const root = (file.Root ?? {}) as Node;
  for (const top of asList(root.Group)) walk(top, [], 0);
  return entries;
}
