// Item editor rules without the DOM: the draft stash that carries values
// across type switches, tag parsing and applying a finished form to an item.
import { tessaryCore } from '../app/core';
import type { FieldDef, ItemTypeDef } from './catalogue';
import { CustomField, DesktopItem, extractPrimaryPassword, nowDisplayTime } from './model';

/** Keys that stand for the same kind of value across types. */
export const MODAL_SEMANTIC_FIELD_GROUPS: ReadonlyArray<readonly string[]> = [
  ['username', 'user', 'email', 'admin_user', 'account', 'account_no', 'login', 'phone', 'mobile'],
  ['password', 'api_secret', 'wifi_password', 'passphrase', 'admin_password', 'pin'],
  ['url', 'endpoint', 'admin_url', 'login_url', 'website'],
  ['host', 'server', 'smtp_host', 'admin_ip'],
  ['port', 'smtp_port'],
  ['totp', 'totpKey'],
];

export type DraftStash = Record<string, string>;

/** Start value of field `key` from the stash: own value, else the first filled key of its group. */
export function resolveStashValue(stash: DraftStash, key: string, taken: ReadonlySet<string> = new Set()): string {
  return resolveStashSource(stash, key, taken)?.value ?? '';
}

/** Where a field's start value comes from; `taken` keys were already carried into another field. */
function resolveStashSource(stash: DraftStash, key: string, taken: ReadonlySet<string>): { key: string; value: string } | null {
  const own = stash[key];
  if (own != null && own !== '') return { key, value: own };
  const group = MODAL_SEMANTIC_FIELD_GROUPS.find((g) => g.includes(key));
  if (group) {
    for (const k of group) {
      const v = stash[k];
      if (!taken.has(k) && v != null && v.trim() !== '') return { key: k, value: v };
    }
  }
  return null;
}

export interface HarvestInput { key: string; value: string }

/**
 * Merges the current inputs into the stash before a type switch. A blank input
 * only overwrites a key already stashed (so clearing a value sticks); a blank
 * one-time-code input is ignored while the two-factor switch is off.
 */
export function harvestIntoStash(stash: DraftStash, inputs: readonly HarvestInput[], totpSwitchOn: boolean): DraftStash {
  for (const { key, value } of inputs) {
    if (value.trim() !== '') stash[key] = value;
    else if (key === 'totp' && !totpSwitchOn) continue;
    else if (Object.prototype.hasOwnProperty.call(stash, key)) stash[key] = '';
  }
  return stash;
}

/**
 * Start values for the fields of `type`; `given` (an item's own values) wins when present.
 * A value typed for one field is carried into one field of the new type only: a router's
 * Wi-Fi and admin passwords must not both receive the login's password.
 */
export function startValuesForType(type: ItemTypeDef | undefined, stash: DraftStash, given?: Record<string, string> | null): Record<string, string> {
  const out: Record<string, string> = {};
  const fields = type?.fields ?? [];
  const taken = new Set<string>();
  // Fields with a value of their own keep it, and their key is not carried elsewhere.
  for (const field of fields) {
    if ((given && given[field.key] != null) || (stash[field.key] != null && stash[field.key] !== '')) taken.add(field.key);
  }
  for (const field of fields) {
    if (given && given[field.key] != null) {
      out[field.key] = String(given[field.key]);
      continue;
    }
    const source = resolveStashSource(stash, field.key, field.key in stash && stash[field.key] !== '' ? new Set() : taken);
    out[field.key] = source?.value ?? '';
    if (source) taken.add(source.key);
  }
  return out;
}

/** Tag input → tags: split at commas (ASCII or full-width), whitespace and '#'. */
export function parseTagInput(text: string): string[] {
  return String(text ?? '').split(/[,，\s#]+/).map((t) => t.trim()).filter(Boolean);
}

export interface EditorForm {
  typeId: string;
  title: string;
  vault: string;
  /** Raw input values by field key of the selected type. */
  fieldInputs: Record<string, string>;
  totpSwitchOn: boolean;
  customFields: CustomField[];
  tagsText: string;
  notes: string;
}

export const EDITOR_TEXTS = {
  titleMissing: '⚠️ 请填写条目标题！',
};

/** `fields` rebuilt from the selected type only; values of other types are dropped. */
export function buildFieldsFromForm(type: ItemTypeDef | undefined, form: EditorForm): Record<string, string> {
  const fields: Record<string, string> = {};
  for (const field of (type?.fields ?? []) as FieldDef[]) {
    if (!(field.key in form.fieldInputs)) continue;
    fields[field.key] = field.key === 'totp' && !form.totpSwitchOn ? '' : String(form.fieldInputs[field.key] ?? '').trim();
  }
  return fields;
}

/** Applies the form to an existing item, archiving a changed main password. */
export function applyFormToItem(item: DesktopItem, type: ItemTypeDef | undefined, form: EditorForm, now = nowDisplayTime()): void {
  const fields = buildFieldsFromForm(type, form);
  const oldPassword = extractPrimaryPassword(item);
  const newPassword = extractPrimaryPassword({ fields });
  if (oldPassword && newPassword && oldPassword !== newPassword) {
    item.passwordHistory = tessaryCore().recordPasswordHistory(item.passwordHistory, oldPassword, newPassword, item.updatedAt || now, tessaryCore().MAX_PASSWORD_HISTORY);
  }
  // A flat `password` from another client would shadow the edited field.
  if (typeof item.password === 'string' && 'password' in fields) delete item.password;
  item.title = form.title.trim();
  item.type = form.typeId;
  item.vault = form.vault;
  if ('space' in item) item.space = form.vault;
  item.fields = fields;
  item.totpDisabled = !form.totpSwitchOn || !fields.totp;
  item.customFields = form.customFields;
  item.tags = parseTagInput(form.tagsText);
  item.notes = form.notes.trim();
  item.updatedAt = now;
}

export function newItemFromForm(type: ItemTypeDef | undefined, form: EditorForm, nowMs = Date.now(), now = nowDisplayTime()): DesktopItem {
  const fields = buildFieldsFromForm(type, form);
  return {
    id: `item-${nowMs}`,
    type: form.typeId,
    title: form.title.trim(),
    vault: form.vault,
    isFavorite: false,
    totpDisabled: !form.totpSwitchOn || !fields.totp,
    updatedAt: now,
    fields,
    customFields: form.customFields,
    tags: parseTagInput(form.tagsText),
    passwordHistory: [],
    notes: form.notes.trim(),
  };
}

/** Rows worth keeping from the custom-field inputs. */
export function keepCustomFieldRows(rows: ReadonlyArray<{ label: string; value: string; isSecret: boolean }>): CustomField[] {
  return rows
    .map((r) => ({ label: r.label.trim(), value: r.value.trim(), isSecret: !!r.isSecret }))
    .filter((r) => r.label && r.value);
}

export const ACCOUNT_LIKE_KEYS = new Set(['username', 'user', 'admin_user', 'email', 'phone', 'mobile', 'account_holder']);
