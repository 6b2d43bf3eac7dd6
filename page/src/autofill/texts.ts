// Every text of one-click login and the website login bar.

export const LOGIN_TEXTS = {
  noUrl: '⚠️ 当前条目未配置有效网址 (URL)',
  nothingToFill: '⚠️ 当前条目未配置可填入的账号或密码',
  openedOnly: (brand: string, hasPassword: boolean) =>
    `🌐 已在浏览器打开 ${brand}${hasPassword ? '（密码已预复制到剪贴板，30秒后自动清零）' : ''}`,
  handedOff: (brand: string) => `🧩 已打开 ${brand}！砚舟浏览器插件已接管零冲突精准填充（60秒内进入登录页自动填入）`,
  typingTwoStep: (brand: string) => `🚀 已打开 ${brand}！将通过原生 Unicode 精准键入账号并回车，密码已复制供第 2 步粘贴`,
  typingFull: (brand: string) => `🚀 已打开 ${brand}！稍后将通过原生 Unicode 精准键入【账号 ⇥ 密码 ↵】`,
  openedPlain: (brand: string, hasPassword: boolean) =>
    `🚀 已在浏览器打开 ${brand}${hasPassword ? '！密码已复制，可直接 Ctrl+V 粘贴' : ''}`,
  filledByExtension: '⚡ 已切回浏览器，由砚舟插件通过原生 DOM 精准填入账号框与密码框！',
  typedUserNext: '⌨️ 正在切回浏览器精准键入【账号 + 回车】，同时已为您复制好密码！',
  typedPassSubmit: '⌨️ 正在切回浏览器精准键入【密码 + 回车】！',
  typedFull: '⌨️ 正在切回浏览器通过原生 Unicode 精准键入【账号 ⇥ 密码 ↵】！',
  typingFailed: '⚠️ 自动键入调用失败，已为您复制密码到剪贴板',
};

export const LOGIN_BAR_TEXTS = {
  heading: (brand: string) => `${brand} 智能跳转与自动填充`,
  https: '🔒 HTTPS',
  http: '⚠️ HTTP',
  twoStep: '识别为两步分步登录',
  badgeOnline: '🧩 插件协同已就绪 · 零冲突精准填充',
  badgeOnlineTip: '已与浏览器中的砚舟密码本插件建立本地协同连接（127.0.0.1:37892）',
  badgeOffline: '⌨️ 原生 Unicode 键入模式（未检测到插件）',
  badgeOfflineTip: '未检测到砚舟浏览器插件运行，将自动使用原生 Win32 Unicode 防串框引擎键入',
  hintOnline: (version: string) =>
    `已连接砚舟浏览器插件${version ? ` v${version}` : ''}：跳转或填入均由插件原生 DOM 双向绑定写入，100% 杜绝双端抢焦点与串框`,
  hintOfflineTwoStep: '当前未检测到浏览器插件，点击跳转将唤起网页并精准键入账号回车，同时预复制密码供第 2 步粘贴',
  hintOffline: '当前未检测到浏览器插件，点击将使用原生 Win32 Unicode 引擎精准分步输入【账号 ⇥ 密码 ↵】（免疫输入法干扰）',
  launch: '🚀 跳转并自动登录',
  launchTipOnline: '在默认浏览器打开目标网址，并交由砚舟插件在 60 秒内完成零冲突原生 DOM 自动填充',
  launchTipOffline: '立即在默认浏览器打开目标网址，并通过原生 Win32 Unicode 精准分步输入账号与密码',
  fill: '⚡ 填入账密',
  fillTip: '切回浏览器并由砚舟插件通过原生 DOM 直接写入账号框与密码框（100% 绝不串进同一个框）',
  forceType: '⌨️',
  forceTypeTip: '强制使用系统键盘模拟键入（适用于无插件/隐私窗口）',
  type: '⌨️ 键入账密↵',
  typeTip: '切回已打开的浏览器窗口，使用原生 Win32 Unicode 精准分步输入：账号 ⇥ 密码 ↵',
  typePassword: '2️⃣ 键入密码↵',
  typePasswordTip: '适用于 Google/Microsoft 第 2 步：切回浏览器直接键入密码并回车',
};
