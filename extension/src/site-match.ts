// Whether a hand-off may be filled into a page: the page must belong to the
// site the item names. The page's host is the item's host or a deeper
// subdomain of it, on the same registrable domain (public-suffix list through
// tldts), never a sibling or parent the item does not name, never plain http
// for an https item, and on the item's port when it names one.
import { getDomain, parse } from 'tldts';

interface SiteAddress {
  protocol: string;
  host: string;
  port: string;
}

function stripWww(host: string): string {
  return host.startsWith('www.') ? host.slice(4) : host;
}

/** An item's address; a bare "host/path" counts as https. */
export function parseItemAddress(url: string, fallbackHost = ''): SiteAddress | null {
  const text = url.trim();
  const candidate = text ? (/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`) : fallbackHost ? `https://${fallbackHost}` : '';
  if (!candidate) return null;
  try {
    const u = new URL(candidate);
    if (u.protocol !== 'https:' && u.protocol !== 'http:') return null;
    return { protocol: u.protocol, host: stripWww(u.hostname.toLowerCase()), port: u.port };
  } catch {
    return null;
  }
}

function pageAddress(url: string): SiteAddress | null {
  try {
    const u = new URL(url);
    if (u.protocol !== 'https:' && u.protocol !== 'http:') return null;
    return { protocol: u.protocol, host: stripWww(u.hostname.toLowerCase()), port: u.port };
  } catch {
    return null;
  }
}

export function siteMatches(itemUrl: string, itemHost: string, pageUrl: string): boolean {
  const item = parseItemAddress(itemUrl, itemHost);
  const page = pageAddress(pageUrl);
  if (!item || !page || !item.host || !page.host) return false;
  if (item.protocol === 'https:' && page.protocol !== 'https:') return false;
  if (item.port && item.port !== page.port) return false;
  if (item.host === page.host) return true;
  if (parse(item.host).isIp || parse(page.host).isIp) return false;
  if (!page.host.endsWith(`.${item.host}`)) return false;
  // The item names a public suffix ("github.io") or nothing registrable: no subdomain matches.
  const itemDomain = getDomain(item.host, { allowPrivateDomains: true });
  return !!itemDomain && itemDomain === getDomain(page.host, { allowPrivateDomains: true });
}
