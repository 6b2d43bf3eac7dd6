// Opening an item's site in the system browser, with its password copied first
// (cleared from the clipboard after 30 s) so it can be pasted at the login.
import { openExternalUrl } from '../app/host';
import { findVaultItem, getItemQuickCopyMeta } from './model';
import { copyToClipboard } from '../tools/clipboard';
import { showToast } from '../util/toast';

export const OPEN_WEBSITE_TEXTS = {
  noAddress: '⚠️ 当前凭据未配置可跳转的网址',
  opened: (title: string) => `🚀 已在浏览器打开「${title}」`,
  openedWithPassword: (title: string) => `🚀 已在浏览器打开「${title}」，密码已复制（30s 后自动擦除）`,
};

export async function openItemWebsite(itemId: string): Promise<void> {
  const item = findVaultItem(itemId);
  if (!item) return;
  const meta = getItemQuickCopyMeta(item);
  if (!meta.urlVal || item.isDeleted) return showToast(OPEN_WEBSITE_TEXTS.noAddress);
  if (meta.secretVal) await copyToClipboard(meta.secretVal, true, null, true);
  await openExternalUrl(meta.urlVal);
  showToast(meta.secretVal ? OPEN_WEBSITE_TEXTS.openedWithPassword(item.title) : OPEN_WEBSITE_TEXTS.opened(item.title));
}
