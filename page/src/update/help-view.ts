// The help dialog: four tabs of static documentation, one shown at a time.
import { byId, ensureModalRoot } from '../util/dom';
import { escapeHtml } from '../util/escape';
import { iconHtml } from '../util/icons';
import { hideModal, showModal } from '../util/modals';
import { SHORTCUT_GUIDE_ROWS } from '../shortcuts/shortcut-routing';
import { TQ_CURRENT_VERSION } from './update-rules';

const HELP_ID = 'helpDocsModal';

export type HelpTabId = 'sec' | 'desk' | 'ext' | 'faq';
export const HELP_TABS: ReadonlyArray<{ id: HelpTabId; title: string }> = [
  { id: 'sec', title: '1. 为什么绝对安全 (零知识数学保密)' },
  { id: 'desk', title: '2. Windows 客户端操作手册' },
  { id: 'ext', title: '3. 浏览器插件安装与自动秒填' },
  { id: 'faq', title: '4. 常见问题排查与技术白皮书' },
];
export const DEFAULT_HELP_TAB: HelpTabId = 'sec';

const section = (title: string, body: string): string =>
  `<section class="mb-4"><h4 class="text-sm font-bold mb-1.5">${escapeHtml(title)}</h4>${body}</section>`;
const para = (text: string): string => `<p class="text-xs leading-relaxed theme-text-secondary mb-1.5">${escapeHtml(text)}</p>`;
const list = (items: string[]): string =>
  `<ul class="list-disc pl-5 space-y-1 text-xs leading-relaxed theme-text-secondary">${items.map((i) => `<li>${escapeHtml(i)}</li>`).join('')}</ul>`;
const qa = (q: string, a: string): string =>
  `<div class="mb-3"><p class="text-xs font-semibold theme-text">问：${escapeHtml(q)}</p><p class="text-xs leading-relaxed theme-text-secondary">答：${escapeHtml(a)}</p></div>`;

const CONTENT: Record<HelpTabId, () => string> = {
  sec: () => [
    section('零知识承诺', para('砚舟密码本的每一条凭据都在您自己的电脑上、用只有您知道的主口令加密之后，才会写入磁盘或离开本机。本地文件、网盘镜像与同步服务器保存的都只是密文：没有主口令，任何人（包括我们）都无法读取其中内容。')),
    section('密钥派生', para('主口令经 PBKDF2-HMAC-SHA256 迭代 600,000 次、配合每次保存随机生成的 16 字节盐值派生出 256 位密钥，使暴力猜测每一个候选口令都付出高昂代价。')),
    section('加密算法', para('保险库以 AES-256-GCM 加密，附带 128 位认证标签，每次加密使用 12 字节随机初始向量（IV）。任何对密文的篡改都会在解密时被发现并拒绝。')),
    section('内存与离线', list([
      '锁定保险库（手动、闲置超时、最小化或系统锁屏）时，解密后的明文与主口令立即从内存中清除。',
      '所有功能都可以完全离线使用；同步与更新检查均可关闭，关闭后软件不会联网。',
      '更新检查与匿名装机统计从不发送任何保险库内容。',
    ])),
    section('请牢记主口令', para('主口令从不上传、也不以任何形式保存。一旦遗忘，任何人都无法为您恢复保险库——这正是零知识设计的代价。建议打印应急卡并妥善保管。')),
  ].join(''),
  desk: () => [
    section('22 种凭据类型', para('登录账号、银行卡、身份证件、服务器、数据库、API 密钥、Wi-Fi、软件授权、安全笔记等 22 种内置类型，各自带有合适的字段；也可以新建自定义类型。')),
    section('内置动态验证码', para('为凭据填入两步验证密钥后，软件按 RFC 6238 标准在本机实时生成 6 位一次性验证码（TOTP），无需再打开手机验证器。')),
    section('离线工具箱', para('顶栏“插件市场”提供按需下载的离线研发工具插件，安装后在“已装插件”工具箱中离线运行，不上传任何数据。')),
    section('备份、同步与导入', list([
      '每次修改都会立即加密保存到程序旁的 Tessary-data 文件夹。',
      '“同步设置”可选择纯本地、砚舟官方服务器、自建服务器或网盘镜像同步；服务器与网盘只接收加密后的密文。',
      '可从浏览器与常见密码管理器导出的 CSV、JSON 备份及加密的 .tqvault 包导入，也可导出 JSON、CSV、加密包或打印应急卡。',
    ])),
    section('快速复制、接力复制与快捷键', para('选中凭据后可一键复制账号、密码或验证码，敏感内容 30 秒后自动从剪贴板清除。接力复制（Ctrl+Shift+V）先复制账号，下一次粘贴后再复制密码。常用快捷键：')
      + list(SHORTCUT_GUIDE_ROWS.map(([keys, meaning]) => `${keys}：${meaning}`))),
  ].join(''),
  ext: () => [
    section('安装浏览器插件（开发者模式加载）', list([
      '在浏览器地址栏打开扩展管理页（chrome://extensions 或 edge://extensions），开启右上角“开发者模式”。',
      '点击“加载已解压的扩展程序”，选择随软件提供的砚舟浏览器插件文件夹。',
      '保持砚舟密码本运行：插件通过本机回环地址 127.0.0.1 与软件通信，不经过任何外部服务器。',
    ])),
    section('自动秒填的两种方式', list([
      '插件在线时：点击凭据的“跳转并自动登录”，软件把本次登录信息交给插件（只在内存中保留最多 60 秒），插件在打开的网页中自动填写并登录。',
      '插件不在线时：软件打开网址后，模拟键盘依次输入账号、Tab、密码与回车；两步登录的网站会先只输入账号。',
      '每次自动登录前，密码都会先作为敏感内容复制到剪贴板，作为手动粘贴的后备。',
    ])),
  ].join(''),
  faq: () => [
    section('常见问题', [
      qa('忘记了主口令怎么办？', '主口令只存在于您的记忆中，软件和服务器都没有副本，因此无法找回或重置。若仍记得旧口令，可在解锁后通过顶栏“修改主口令”更换；否则只能用新主口令重新建立保险库。'),
      qa('如何在多台电脑或多个客户端之间同步？', '在每台设备的“同步设置”中选择同一个同步方式：登录同一个服务器账号，或把网盘镜像指向同一个网盘文件夹。各设备的修改会按“较新的记录优先”自动合并，删除也会同步。'),
      qa('网页里的某些输入框没有自动填写？', '请确认插件在线且网站地址与凭据中保存的网址一致；对于先输入账号、下一页再输入密码的网站，请在凭据中使用两步登录；仍不成功时可使用 Ctrl+B / Ctrl+C 快速复制后手动粘贴。'),
      qa('软件会收集我的数据吗？', '不会收集任何保险库内容。更新检查只读取一个公开的版本信息文件；匿名装机统计每天至多发送一次随机安装编号、系统类型与版本号，可在“关于”对话框中随时关闭。'),
    ].join('')),
    section('技术白皮书摘要', list([
      '加密信封：PBKDF2-HMAC-SHA256（600,000 次）+ AES-256-GCM，盐值 16 字节，IV 12 字节，Base64 编码。',
      '保险库文档：扁平的记录列表与删除标记，按更新时间、删除标记与规范文本三级规则确定性合并。',
      '同步服务器只保存加密信封与其 SHA-256 校验值，上传以校验值做比较交换，避免覆盖其他设备的修改。',
    ])),
  ].join(''),
};

function tabsMarkup(): string {
  return HELP_TABS.map((t) => `<button type="button" role="tab" data-action="help-tab" data-tab="${t.id}" id="helpTab-${t.id}" aria-controls="helpPanel-${t.id}"
      class="help-tab px-3 py-2 rounded-lg text-left text-xs font-semibold theme-subtle-hover">${escapeHtml(t.title)}</button>`).join('');
}

function panelsMarkup(): string {
  return HELP_TABS.map((t) => `<div role="tabpanel" id="helpPanel-${t.id}" data-help-panel="${t.id}" aria-labelledby="helpTab-${t.id}" class="hidden">${CONTENT[t.id]()}</div>`).join('');
}

function markup(): string {
  return `<div class="modal-backdrop fixed inset-0 flex items-center justify-center p-4" style="z-index:385" data-action="help-backdrop">
  <div class="theme-modal theme-text w-[860px] max-w-[96vw] h-[640px] max-h-[92vh] flex flex-col rounded-2xl border theme-border shadow-2xl" role="dialog" aria-modal="true" aria-labelledby="helpDocsTitle">
    <div class="flex items-start gap-3 px-5 pt-4 pb-3 border-b theme-border">
      <span class="w-9 h-9 rounded-lg bg-blue-500/15 text-blue-600 dark:text-blue-400 flex items-center justify-center shrink-0">${iconHtml('book-open', 'w-4 h-4')}</span>
      <div class="flex-1"><h3 id="helpDocsTitle" class="font-bold text-sm">砚舟密码本 · 安全架构解析与全平台使用指南</h3>
        <p class="text-[11px] theme-text-muted">v${TQ_CURRENT_VERSION} 官方文档</p></div>
      <button type="button" data-action="help-close" title="关闭" class="p-1 rounded-md theme-subtle-hover theme-text-muted">${iconHtml('x')}</button>
    </div>
    <div class="flex flex-1 min-h-0">
      <div role="tablist" aria-orientation="vertical" class="w-[230px] shrink-0 p-3 flex flex-col gap-1 border-r theme-border overflow-y-auto">${tabsMarkup()}</div>
      <div class="flex-1 min-w-0 p-5 overflow-y-auto">${panelsMarkup()}</div>
    </div>
  </div></div>`;
}

function ensureHelp(): HTMLElement {
  return ensureModalRoot(HELP_ID, markup, { click: onClick });
}

function isHelpTab(id: unknown): id is HelpTabId {
  return HELP_TABS.some((t) => t.id === id);
}

/** Shows exactly one tab; an unknown id shows the default one. */
export function switchHelpTab(tabId: string): void {
  const id = isHelpTab(tabId) ? tabId : DEFAULT_HELP_TAB;
  for (const t of HELP_TABS) {
    const on = t.id === id;
    byId(`helpPanel-${t.id}`)?.classList.toggle('hidden', !on);
    const tab = byId(`helpTab-${t.id}`);
    if (!tab) continue;
    tab.setAttribute('aria-selected', String(on));
    tab.classList.toggle('bg-blue-600', on);
    tab.classList.toggle('text-white', on);
    tab.classList.toggle('theme-text-secondary', !on);
    // The hover shade would wash out the chosen tab under the pointer.
    tab.classList.toggle('theme-subtle-hover', !on);
  }
}

export function openHelpDocsModal(defaultTab: string = DEFAULT_HELP_TAB): void {
  const modal = ensureHelp();
  switchHelpTab(defaultTab);
  showModal(modal, closeHelpDocsModal);
}

export function closeHelpDocsModal(): void {
  hideModal(byId(HELP_ID));
}

function onClick(ev: Event): void {
  const target = ev.target as HTMLElement;
  const el = target.closest<HTMLElement>('[data-action]');
  if (!el) return;
  switch (el.dataset.action) {
    case 'help-backdrop':
      if (target === el) closeHelpDocsModal();
      break;
    case 'help-close': closeHelpDocsModal(); break;
    case 'help-tab': switchHelpTab(el.dataset.tab ?? ''); break;
  }
}
