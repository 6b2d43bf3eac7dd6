// The credential-sharing dialog: a code image for a phone, drawn offline, and
// the share card copied masked or (cleared after 30 s) in full.
import QRCode from 'qrcode';
import { findVaultItem } from '../vault/model';
import { registerVaultFeature } from '../vault/list-actions';
import { copyToClipboard } from '../tools/clipboard';
import { byId, ensureModalRoot, focusSoon } from '../util/dom';
import { iconHtml } from '../util/icons';
import { hideModal, showModal } from '../util/modals';
import { showToast } from '../util/toast';
import { shareCardText, shareFields, shareQrText, shareSecretDigest, SHARE_TEXTS } from './share-card';

const MODAL_ID = 'secureShareModal';
const QR_SIZE = 160;
let sharedItemId: string | null = null;
let drawSerial = 0;

function markup(): string {
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:380" data-action="share-backdrop">
  <div class="theme-modal theme-text w-[400px] max-w-[94vw] rounded-2xl border theme-border shadow-2xl p-5" role="dialog" aria-modal="true" aria-labelledby="shareTitle">
    <div class="flex items-start gap-3 mb-3">
      <span class="w-9 h-9 rounded-lg bg-violet-500/15 text-violet-600 dark:text-violet-400 flex items-center justify-center shrink-0">${iconHtml('share-2', 'w-4 h-4')}</span>
      <div class="flex-1"><h3 id="shareTitle" class="font-bold text-sm">${SHARE_TEXTS.title}</h3>
        <p class="text-[11px] theme-text-muted">${SHARE_TEXTS.subtitle}</p></div>
      <button type="button" data-action="share-close" title="关闭" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x')}</button>
    </div>
    <div class="rounded-xl border theme-border theme-card p-4 flex flex-col items-center text-center">
      <div id="shareQrCode" class="w-[160px] h-[160px] bg-white rounded-lg p-1" role="img" aria-label="凭据二维码"></div>
      <div id="shareItemTitle" class="mt-2 text-sm font-semibold break-words max-w-full"></div>
      <div id="shareCaption" class="text-[11px] theme-text-muted"></div>
    </div>
    <dl class="mt-3 space-y-1 text-xs">
      <div class="flex gap-2"><dt class="shrink-0 theme-text-muted">${SHARE_TEXTS.addressLabel}</dt><dd id="shareAddress" class="min-w-0 break-all"></dd></div>
      <div class="flex gap-2"><dt class="shrink-0 theme-text-muted">${SHARE_TEXTS.accountLabel}</dt><dd id="shareAccount" class="min-w-0 break-all"></dd></div>
      <div class="flex gap-2"><dt class="shrink-0 theme-text-muted">${SHARE_TEXTS.digestLabel}</dt><dd id="shareDigest" class="min-w-0 font-mono"></dd></div>
    </dl>
    <div class="mt-4 grid grid-cols-2 gap-2">
      <button type="button" data-action="share-copy-masked" id="shareCopyMasked" class="py-2 rounded-lg theme-subtle theme-subtle-hover text-xs font-semibold">${SHARE_TEXTS.copyMasked}</button>
      <button type="button" data-action="share-copy-full" id="shareCopyFull" class="py-2 rounded-lg bg-rose-600 hover:bg-rose-700 text-white text-xs font-semibold">${SHARE_TEXTS.copyFull}</button>
    </div>
  </div></div>`;
}

function ensureModal(): HTMLElement {
  return ensureModalRoot(MODAL_ID, markup, { click: onClick });
}

async function drawQrCode(text: string): Promise<void> {
  const serial = ++drawSerial;
  const box = byId('shareQrCode');
  if (!box) return;
  box.innerHTML = '';
  try {
    const svg = await QRCode.toString(text, { type: 'svg', errorCorrectionLevel: 'M', margin: 1, width: QR_SIZE });
    // The markup comes from the encoder (paths only), never from the item's text.
    if (serial === drawSerial) box.innerHTML = svg;
  } catch {
    if (serial === drawSerial) box.textContent = '二维码生成失败：内容过长';
  }
}

export function openSecureShareModal(itemId: string): void {
  const item = findVaultItem(itemId);
  if (!item) return;
  sharedItemId = itemId;
  const modal = ensureModal();
  const fields = shareFields(item);
  byId('shareItemTitle')!.textContent = fields.title;
  byId('shareCaption')!.textContent = fields.totp ? SHARE_TEXTS.captionTotp : SHARE_TEXTS.captionPlain;
  byId('shareAddress')!.textContent = fields.address;
  byId('shareAccount')!.textContent = fields.account;
  byId('shareDigest')!.textContent = shareSecretDigest(fields.secret);
  void drawQrCode(shareQrText(fields));
  showModal(modal, closeSecureShareModal);
  focusSoon('shareCopyMasked');
}

export function closeSecureShareModal(): void {
  hideModal(byId(MODAL_ID));
  sharedItemId = null;
  const box = byId('shareQrCode');
  if (box) box.innerHTML = '';
}

/** Copies the share card (the full one as a secret, cleared after 30 s) and closes the dialog. */
export async function copyMaskedShareText(itemId: string, includeFullSecret: boolean): Promise<void> {
  const item = findVaultItem(itemId);
  if (!item) return;
  const text = shareCardText(shareFields(item), includeFullSecret);
  closeSecureShareModal();
  await copyToClipboard(text, includeFullSecret, null, true);
  showToast(includeFullSecret ? SHARE_TEXTS.fullCopied : SHARE_TEXTS.maskedCopied);
}

function onClick(ev: Event): void {
  const target = ev.target as HTMLElement;
  const el = target.closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'share-backdrop':
      if (target === el) closeSecureShareModal();
      break;
    case 'share-close': closeSecureShareModal(); break;
    case 'share-copy-masked': if (sharedItemId) void copyMaskedShareText(sharedItemId, false); break;
    case 'share-copy-full': if (sharedItemId) void copyMaskedShareText(sharedItemId, true); break;
  }
}

export function mountShareDialog(): void {
  registerVaultFeature('share', openSecureShareModal);
}
