// Which site an item logs into: its host, whether it uses HTTPS, a display name
// for well-known services, and whether the service asks for the user name and
// the password on two separate pages. Fragments are matched as substrings of
// "host title", lower-cased.

export interface SiteRecognition {
  hostname: string;
  isHttps: boolean;
  brandName: string;
  isTwoStepLogin: boolean;
}

export const UNKNOWN_SITE_NAME = '目标网站';

const GOOGLE = ['google', 'gmail', 'colab.research'];
const MICROSOFT = ['microsoft', 'live.com', 'outlook.', 'office.com', 'office365', 'azure'];
const APPLE = ['icloud', 'apple.com'];

/** Services that ask for the user name first and the password on a second page. */
export const TWO_STEP_FRAGMENTS: readonly string[] = [...GOOGLE, 'youtube', ...MICROSOFT, ...APPLE];

/** First match names the brand. */
export const BRAND_RULES: ReadonlyArray<{ fragments: readonly string[]; brand: string }> = [
  { fragments: ['colab'], brand: 'Google Colab' },
  { fragments: [...GOOGLE, '谷歌'], brand: 'Google 通行证' },
  { fragments: ['github'], brand: 'GitHub' },
  { fragments: ['gitlab'], brand: 'GitLab' },
  { fragments: ['aliyun', '阿里云'], brand: '阿里云' },
  { fragments: ['tencent', '腾讯云', 'qq.com'], brand: '腾讯通行证' },
  { fragments: ['cloudflare'], brand: 'Cloudflare' },
  { fragments: ['openai', 'chatgpt'], brand: 'OpenAI' },
  { fragments: ['console.aws', 'signin.aws', 'aws.amazon', 'amazonaws'], brand: 'AWS Cloud' },
  { fragments: ['feishu', '飞书'], brand: '飞书' },
  { fragments: ['bilibili'], brand: 'Bilibili' },
  { fragments: ['163.com', '126.com', '网易'], brand: '网易通行证' },
];

export function detectWebsiteBrandMeta(urlStr: unknown, titleStr: unknown): SiteRecognition {
  let hostname = '';
  let isHttps = false;
  const text = typeof urlStr === 'string' ? urlStr.trim() : '';
  if (text) {
    try {
      const url = new URL(text);
      hostname = url.hostname.replace(/^www\./i, '');
      isHttps = url.protocol === 'https:';
    } catch {
      // not an address: nothing known
    }
  }
  const combined = `${hostname} ${typeof titleStr === 'string' ? titleStr : ''}`.toLowerCase();
  const has = (fragments: readonly string[]) => fragments.some((f) => combined.includes(f));
  const rule = BRAND_RULES.find((r) => has(r.fragments));
  return {
    hostname,
    isHttps,
    brandName: rule?.brand ?? (hostname || UNKNOWN_SITE_NAME),
    isTwoStepLogin: has(TWO_STEP_FRAGMENTS),
  };
}
