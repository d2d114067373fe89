// The page bridge, checked before anything else runs, and the texts of the
// program the page knows in both languages.

import { currentLang } from './i18n.js';

export const pageBridge = window.LumenholdBridge;
if (
  !pageBridge ||
  typeof pageBridge.invoke !== 'function' ||
  typeof pageBridge.listen !== 'function'
) {
  // A host that cannot connect the page says why in a notice of its own.
  if (!document.querySelector('[data-lumenhold-notice]')) showBridgeMissingNotice();
  throw new Error('Lumenhold page bridge is missing');
}

function showBridgeMissingNotice() {
  const box = document.createElement('div');
  box.style.cssText =
    'max-width:760px;margin:48px auto;padding:0 20px;' +
    'font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Microsoft YaHei","PingFang SC","Noto Sans CJK SC","WenQuanYi Zen Hei",sans-serif;' +
    'color:#18181B;line-height:1.6;';
  const heading = document.createElement('h1');
  heading.style.fontSize = '22px';
  heading.textContent = 'Lumenhold 启动失败';
  const reason = document.createElement('p');
  reason.textContent =
    '未检测到 Lumenhold 运行时桥接（page bridge），界面无法与程序通信。' +
    ' The Lumenhold runtime bridge was not detected, so the page cannot reach the program.';
  const advice = document.createElement('p');
  advice.style.opacity = '.75';
  advice.textContent =
    '请通过 Lumenhold 程序或其开发启动脚本打开界面，而不是直接在浏览器中打开 HTML 文件。' +
    ' Start the interface through the Lumenhold program or its development launcher instead of opening the HTML file in a browser.';
  box.append(heading, reason, advice);
  document.body.replaceChildren(box);
}

export function invoke(command, args) {
  return pageBridge.invoke(command, args === undefined ? {} : args).catch((error) => {
    throw typeof error === 'string' ? localizeProgramText(error) : error;
  });
}

// The client's failures by kind: what went wrong, what to check, in each language;
// the program puts a detail in brackets after the first part.
const FAILURE_KINDS = [
  [
    '请求超时',
    '请检查网络和代理设置，或稍后重试',
    'The request timed out',
    'check the network and the proxy settings, or try again later',
  ],
  [
    '无法解析域名',
    '请检查地址是否写对，以及网络和 DNS 设置',
    'The host name could not be resolved',
    'check the address is spelled right, and the network and DNS settings',
  ],
  [
    '无法连接服务器',
    '请检查地址和端口，以及服务是否在运行',
    'Could not connect to the server',
    'check the address and port, and that the service is running',
  ],
  [
    '代理未能连接到服务器',
    '请检查代理设置（HTTPS_PROXY、ALL_PROXY）',
    'The proxy could not reach the server',
    'check the proxy settings (HTTPS_PROXY, ALL_PROXY)',
  ],
  [
    '代理拒绝了登录',
    '请检查代理地址中的用户名和密码',
    'The proxy refused the login',
    'check the user name and password in the proxy address',
  ],
  [
    '服务器证书无法验证',
    '请检查系统时间，以及网络或代理是否替换了证书',
    "The server's certificate could not be verified",
    'check the system clock, and whether the network or a proxy replaces certificates',
  ],
  [
    '安全连接失败',
    '请检查地址是否支持 HTTPS，以及代理设置',
    'The secure connection failed',
    'check that the address supports HTTPS, and the proxy settings',
  ],
  [
    '连接中途断开，回复不完整',
    '请稍后重试，或检查网络和代理',
    'The connection broke off before the whole reply came',
    'try again later, or check the network and the proxy',
  ],
  ['地址无法请求', '请检查地址格式', 'The address cannot be requested', 'check its format'],
];

// Texts of the program that the page knows in both languages, as
// [Chinese, English]; "{}" stands for the rest of the text (a cause, an
// address), carried over as it is. An error in the other language than the
// page's is shown in the page's; any other text is shown unchanged.
const PROGRAM_TEXTS = [
  ['该配置已存在', 'This profile already exists'],
  ['已添加 {} 配置「{}」', 'Added {} profile "{}"'],
  ['已覆盖 {} 配置「{}」', 'Overwrote {} profile "{}"'],
  ['配置名称已存在', 'A profile with this name already exists'],
  ['配置未找到', 'Profile not found'],
  ['配置名称和 API Key 都必须填写', 'Both the profile name and the API Key are required'],
  ['配置名称不能为空', 'The profile name is required'],
  ['配置名称不能超过 100 个字符', 'A profile name can have at most 100 characters'],
  ['API Key 不能为空', 'The API Key is required'],
  [
    'API Key 无法加密：系统凭据库已锁定或没有及时响应，为避免以明文写入，本次未保存；请稍后再试',
    'The API Key cannot be encrypted: the system keyring is locked or did not answer in time. Nothing was saved, so the key is not written in the clear; try again later',
  ],
  ['Base URL 不能为空', 'The Base URL is required'],
  ['Base URL 无效: {}', 'Invalid Base URL: {}'],
  [
    '当前启用的配置不能删除，请先切换到其他配置',
    'The profile in use cannot be deleted: switch to another profile first',
  ],
  ['未检测到当前配置', 'No current configuration was found'],
  ['未检测到当前 Codex 配置', 'No current Codex configuration was found'],
  ['未检测到 GEMINI_API_KEY', 'GEMINI_API_KEY was not found'],
  [
    '未检测到当前 Grok 配置（~/.grok/config.toml 或环境变量）',
    'No current Grok configuration was found (~/.grok/config.toml or environment variables)',
  ],
  [
    '未检测到 API Key（请检查 ~/.grok/config.toml 或 XAI_API_KEY）',
    'No API Key was found (check ~/.grok/config.toml or XAI_API_KEY)',
  ],
  ['API Key 为空，无法查询余额', 'The API Key is empty, so the balance cannot be checked'],
  ['请至少选择一个目标应用', 'Choose at least one target app'],
  ['服务器名称不能为空', 'The server name is required'],
  ['技能名称不能为空', 'The skill name is required'],
  ['技能名称包含非法字符', 'The skill name holds characters that are not allowed'],
  ['预设名称不能为空', 'The preset name is required'],
  ['访问令牌不能为空', 'The access token is required'],
  ['用户 ID 必须是数字', 'The user ID must be a number'],
  ['文件不存在', 'The file does not exist'],
  ['备份文件不存在', 'The backup file does not exist'],
  ['文件中没有配置', 'The file holds no profiles'],
  // The package update saved for the user, and its check.
  [
    '下载的文件不是 Lumenhold 的 Debian 安装包（{}）',
    'The downloaded file is not a Debian package of Lumenhold ({})',
  ],
  ['不是 ar 归档', 'it is not an ar archive'],
  ['第一个成员不是 debian-binary', 'its first member is not debian-binary'],
  ['格式版本 {} 不受支持', 'its format version {} is not supported'],
  ['缺少 control.tar 成员', 'it has no control.tar member'],
  ['control.tar 的压缩方式不受支持: {}', 'its control member is packed in a way not read here: {}'],
  ['control.tar 已损坏', 'its control member is damaged'],
  ['control.tar 中没有 control 文件', 'its control member has no control file'],
  ['控制信息过大', 'its control member is too large'],
  ['文件不完整', 'the file is incomplete'],
  ['文件已损坏', 'the file is damaged'],
  ['control 文件缺少 Package 或 Version', 'its control file lacks Package or Version'],
  ['软件包名为 {}', 'the package is named {}'],
  ['版本为 {}，不是 {}', 'its version is {}, not {}'],
  ['没有已安装、等待重启的新版本', 'No newer version is installed and waiting for a restart'],
  ['移除已保存的更新失败: {}', 'The saved update could not be removed: {}'],
  ['无法重新启动: 找不到已安装的程序', 'Cannot restart: the installed program was not found'],
  [
    '文件中 {} 的第 {} 个配置: {}，未导入任何配置',
    "The file's {} profile {} was refused: {}; nothing was imported",
  ],
  ['文件中 {} 的第 {} 个配置: {}', "The file's {} profile {} was refused: {}"],
  [
    '备份中的配置未通过检查，未覆盖当前配置: 第 {} 个配置: {}',
    'Profile {} of the backup was refused, so the current profiles were kept: {}',
  ],
  ['写入 {} 失败: {}；已写入：{}', 'Writing {} failed: {}; already written: {}'],
  [
    '配置名称不能包含换行或控制字符',
    'A profile name must not contain line breaks or control characters',
  ],
  [
    '服务器名称不能包含换行或控制字符',
    'A server name must not contain line breaks or control characters',
  ],
  ['服务器名称不能超过 128 个字符', 'A server name can have at most 128 characters'],
  ['MCP 配置必须是 JSON 对象', 'The MCP config must be a JSON object'],
  ['MCP 配置必须包含 command 或 url', 'The MCP config needs a command or a url'],
  ['不支持的手机通道', 'This phone channel is not supported'],
  ['需要填写技能地址', 'Skill URL is required'],
  ['文件格式无效', 'The file format is not valid'],
  ['没有打开的页面，无法选择路径', 'No page is open to choose a path'],
  ['余额查询任务异常退出: {}', 'The balance query ended unexpectedly: {}'],
  ['站点拒绝了该访问令牌', 'The site refused this access token'],
  ['下载失败：{}', 'Download failed: {}'],
  ['读取失败：{}', 'Read failed: {}'],
  ['GitHub API 错误：{}', 'GitHub API error: {}'],
  ['需要填写技能名称', 'Skill name is required'],
  ['仓库已存在', 'Repository already exists'],
  ['任务失败：{}', 'Task failed: {}'],
  ['未连接高级控制通道', 'The advanced control channel is not connected'],
  ['高级控制通道未连接', 'The advanced control channel is not connected'],
  ['高级控制通道尚未启动', 'The advanced control channel has not started'],
  ['高级控制通道不可用', 'The advanced control channel is unavailable'],
  ['高级控制通道响应异常', 'The advanced control channel gave an unexpected answer'],
  ['高级控制通道已连接', 'The advanced control channel is connected'],
  ['高级控制通道等待 Codex 连接', 'The advanced control channel is waiting for Codex'],
  [
    '高级控制通道等待 Codex 回复超时',
    'Codex did not answer over the advanced control channel in time',
  ],
  ['高级控制服务启动失败', 'The advanced control service did not start'],
  ['高级控制服务已启动', 'The advanced control service has started'],
  [
    '未检测到本机 Codex 控制服务；将自动使用兼容模式。',
    'No local Codex control service was found: compatibility mode is used.',
  ],
  [
    '本机控制服务已响应，但尚未检测到 Codex App / CLI remote-control 连接。',
    'The local control service answered, but no Codex App or CLI remote-control connection is seen yet.',
  ],
  ['正在监听 {}，等待 Codex 连接。', 'Listening on {}, waiting for Codex.'],
  ['监听 {} 失败：{}', 'Listening on {} failed: {}'],
  ['状态读取失败：{}', 'The status could not be read: {}'],
  ['未检测', 'Not checked'],
  ['未绑定', 'Not bound'],
  [
    '还没有绑定手机应用，请先绑定微信、QQ 或飞书',
    'No phone app is bound yet: bind WeChat, QQ or Feishu/Lark first',
  ],
  [
    '没有可连接的手机通道，请先绑定对话并填写平台凭据',
    'No phone channel can connect: bind a conversation and its platform first',
  ],
  ['请先扫码绑定微信', 'Scan the WeChat code to bind WeChat first'],
  ['请填写 QQ Bot AppID 和 AppSecret', 'Enter the QQ Bot AppID and AppSecret'],
  ['请填写飞书 App ID 和 App Secret', 'Enter the Feishu/Lark App ID and App Secret'],
  ['请填写平台凭据', 'Enter the platform credentials'],
  [
    '缺少平台凭据，无法开启连接',
    'Platform credentials are missing, so the connection cannot start',
  ],
  ['已绑定，平台连接已停止', 'Bound; the platform connection is stopped'],
  ['飞书机器人已就绪，凭据已保存', 'The Feishu/Lark bot is ready; its credentials are saved'],
  ['已绑定，等待开启平台连接', 'Bound; waiting for the platform connection to start'],
  ['正在连接平台...', 'Connecting to the platform...'],
  ['平台连接失败', 'The platform connection failed'],
  ['平台凭据已验证', 'Platform credentials verified'],
  ['平台凭据已保存', 'Platform credentials saved'],
  ['未填写 API Key 或 Base URL，跳过检测', 'No API Key or Base URL, so it was not checked'],
  ['Base URL 格式非法', 'The Base URL is not valid'],
  ['请求超时（超过 {} 秒无响应）', 'The request timed out (no answer in {} seconds)'],
  [
    '域名无法解析或连接失败（站点可能已下线）',
    'The host could not be resolved or reached (the site may be down)',
  ],
  ['请求失败，无法判定站点状态', "The request failed, so the site's state is unknown"],
  ['可用', 'Available'],
  [
    '站点返回网页而非接口，可能是 WAF 拦截，API Key 未必失效',
    'The site answered with a web page instead of its API, perhaps a firewall: the API Key may still be valid',
  ],
  ['鉴权失败 HTTP {}', 'Authentication failed: HTTP {}'],
  ...FAILURE_KINDS.flatMap(([zhWhat, zhCheck, enWhat, enCheck]) => [
    [zhWhat + '：' + zhCheck, enWhat + ': ' + enCheck],
    [zhWhat + '（{}）：' + zhCheck, enWhat + ' ({}): ' + enCheck],
  ]),
  ['请求已取消', 'The request was cancelled'],
  ['响应超过 {} 上限', 'The reply is over the {} limit'],
  ['代理拒绝：{}', 'the proxy refused: {}'],
  ['SOCKS 服务器故障', 'general SOCKS server failure'],
  ['规则不允许该连接', 'connection not allowed by ruleset'],
  ['网络不可达', 'network unreachable'],
  ['主机不可达', 'host unreachable'],
  ['连接被拒绝', 'connection refused'],
  ['TTL 已过期', 'TTL expired'],
  ['不支持的命令', 'command not supported'],
  ['不支持的地址类型', 'address type not supported'],
  ['{} 请求失败：{}', 'The request to {} failed: {}'],
  ['上游连接失败：{}', 'The upstream connection failed: {}'],
  ['{} 返回 HTTP {}', '{} answered HTTP {}'],
  ['{} 没有返回可识别的模型 ID', '{} returned no model ID that could be read'],
  ['下载页请求失败: {}', 'The download page could not be fetched: {}'],
  ['更新包下载失败: {}', 'The update package could not be downloaded: {}'],
  ['GitHub Tree API 错误：{}', 'GitHub Tree API error: {}'],
  ['微信二维码请求失败: {}', 'WeChat QR code request failed: {}'],
  ['微信 iLink 请求失败: {}', 'WeChat iLink request failed: {}'],
  ['微信二维码生成失败', 'The WeChat QR code could not be made'],
  ['微信二维码正在生成中，请稍等', 'The WeChat QR code is being made, one moment'],
  ['正在请求微信绑定二维码...', 'Asking for the WeChat binding QR code...'],
  [
    '请用手机微信扫描二维码，并在手机上确认绑定',
    'Scan the QR code with WeChat on the phone and confirm the binding there',
  ],
  ['等待微信扫码确认', 'Waiting for the WeChat scan'],
  ['微信已扫码，请在手机上确认', 'Scanned in WeChat: confirm on the phone'],
  ['微信二维码已过期，请重新生成', 'The WeChat QR code has expired: make a new one'],
  ['微信扫码状态查询失败: {}', 'The WeChat scan state could not be read: {}'],
  ['已绑定', 'Bound'],
];

function programTextPattern(text) {
  const parts = text.split('{}').map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  return new RegExp('^' + parts.join('([\\s\\S]*)') + '$');
}

const PROGRAM_TEXT_RULES = PROGRAM_TEXTS.map(([zh, en]) => ({
  zh,
  en,
  zhPattern: programTextPattern(zh),
  enPattern: programTextPattern(en),
}));

// A program text in both languages at once ("中文 / English", as the
// opener's errors are): the page's half.
const BOTH_LANGUAGES = /^([^/]*[\u3400-\u9fff][^/]*) \/ ([^\u3400-\u9fff]+)$/;

export function localizeProgramText(text) {
  const want = currentLang === 'en' ? 'en' : 'zh';
  const other = want === 'en' ? 'zh' : 'en';
  const both = BOTH_LANGUAGES.exec(String(text));
  if (both) return want === 'en' ? both[2] : both[1];
  // A text already in the page's language may still carry one of the other
  // (a cause after "GitHub API error: "): its parts are looked at too.
  for (const side of [other, want]) {
    for (const rule of PROGRAM_TEXT_RULES) {
      const match = rule[side + 'Pattern'].exec(text);
      if (!match || (side === want && match.length < 2)) continue;
      let rest = match.slice(1);
      return rule[want].replace(/\{\}/g, () =>
        rest.length ? localizeProgramText(rest.shift()) : '',
      );
    }
  }
  return text;
}

export function listen(eventName, handler) {
  return pageBridge.listen(eventName, handler);
}
