// The tools our plug-in centre publishes, in catalogue order. The build measures
// each package and writes catalog.json; the page's built-in catalogue is the same list.
import { readFileSync } from 'node:fs';

// The market's categories, also read by the page.
export const CATEGORIES = JSON.parse(readFileSync(new URL('./categories.json', import.meta.url), 'utf8'));

export const TOOLS = [
  { id: 'json-formatter', name: 'JSON 语法解析高亮', cat_id: 'data', icon: '🧾', desc: '格式化、压缩与校验 JSON，错误定位到行列并语法高亮' },
  { id: 'timestamp-converter', name: 'Unix 时间戳互转', cat_id: 'data', icon: '⏱️', desc: '秒/毫秒时间戳与本地时间、UTC、ISO 8601 互相转换' },
  { id: 'base64-codec', name: 'Base64 & URL 编解码', cat_id: 'codec', icon: '🔤', desc: 'UTF-8 文本的 Base64、Base64URL 与 URL 百分号编解码' },
  { id: 'jwt-inspector', name: 'JWT 令牌解析器', cat_id: 'codec', icon: '🪪', desc: '离线解码 JWT 的头部与载荷，显示签发与过期时间' },
  { id: 'crypto-hasher', name: '哈希散列计算', cat_id: 'codec', icon: '#️⃣', desc: 'MD5、SHA-1、SHA-256、SHA-512、SHA3-256 与 HMAC 计算' },
  { id: 'password-batch-generator', name: '密码与 UUID 批量生成', cat_id: 'codec', icon: '🔑', desc: '用系统安全随机数批量生成强密码与 UUID v4' },
  { id: 'text-diff', name: '文本代码差异对比 (Diff)', cat_id: 'text', icon: '🆚', desc: '按行或按词对比两段文本，标出新增与删除' },
  { id: 'regex-tester', name: '正则表达式测试工作室', cat_id: 'text', icon: '🧪', desc: '实时测试正则表达式，列出全部匹配与分组' },
  { id: 'url-params-inspector', name: 'URL 链接与参数解析', cat_id: 'text', icon: '🔗', desc: '拆解链接的协议、主机、路径与全部查询参数' },
  { id: 'qrcode-tool', name: '二维码生成与识读器', cat_id: 'codec', icon: '🔳', desc: '把文本生成二维码图片，或从截图中识读二维码内容', requiresJsQr: true },
  { id: 'html-entity-codec', name: 'HTML/XML 实体编解码器', cat_id: 'codec', icon: '🏷️', desc: 'HTML 与 XML 特殊字符实体的转义与还原' },
  { id: 'unicode-chinese-codec', name: 'Unicode 与中文字符互转器', cat_id: 'codec', icon: '🀄', desc: '中文与 \\uXXXX、&#x; 等 Unicode 转义互转' },
  { id: 'hex-string-codec', name: 'Hex 16进制与字符串互转器', cat_id: 'codec', icon: '🔢', desc: 'UTF-8 文本与十六进制字节串互转' },
  { id: 'csv-json-converter', name: 'CSV 与 JSON 表格双向转换器', cat_id: 'data', icon: '📊', desc: 'CSV 与 JSON 数组双向转换，支持表头与分隔符识别' },
  { id: 'radix-converter', name: '2~36 任意多进制与位运算器', cat_id: 'data', icon: '🧮', desc: '任意大整数在 2 到 36 进制之间转换' },
  { id: 'case-naming-converter', name: '变量命名法互转器 (Case Converter)', cat_id: 'text', icon: '🐫', desc: 'camelCase、snake_case、kebab-case 等命名法互转' },
  { id: 'word-counter-stats', name: '字数统计与排版分析器', cat_id: 'text', icon: '📝', desc: '统计中英文字数、字符、行与段落' },
  { id: 'markdown-preview', name: 'Markdown 实时双向编辑器', cat_id: 'text', icon: '📑', desc: '边写 Markdown 边预览排版效果' },
  { id: 'subnet-mask-calc', name: 'IP 子网掩码与 CIDR 计算器', cat_id: 'net', icon: '🌐', desc: '计算 IPv4 网段的网络地址、广播地址、掩码与可用主机' },
  { id: 'mortgage-calc', name: '商业与公积金房贷计算器', cat_id: 'finance', icon: '🏠', desc: '等额本息与等额本金的月供、总利息对比' },
  { id: 'bmi-health-calc', name: 'BMI 健康指数与基础代谢计算器', cat_id: 'life', icon: '⚖️', desc: '计算 BMI 与基础代谢率 (Mifflin-St Jeor)' },
  { id: 'image-base64-converter', name: '图片与 Base64 双向转换', cat_id: 'image', icon: '🖼️', desc: '把图片转换为 Data URL，或把 Base64 还原为图片' },
  { id: 'pdf-metadata-inspector', name: 'PDF 元数据检查与脱敏', cat_id: 'pdf', icon: '📄', desc: '查看 PDF 的作者、软件等元数据，一键清除后另存', requiresPdf: true },
  { id: 'prime-number-checker', name: '素数检验与质因数分解', cat_id: 'math', icon: '🔣', desc: '判断大整数是否为素数并分解质因数' },
];
