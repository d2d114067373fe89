/*
 * Lumenhold page script. The three page scripts (app-helpers.js,
 * changelog.js, app.js) share one global scope; page-wide state lives in the
 * script-level variables below. The program is reached only through the
 * injected page bridge, and every handler is attached from script (the
 * content security policy allows no inline script).
 */
'use strict';

// ---- page bridge: checked before anything else runs ----

const pageBridge = window.LumenholdBridge;
if (!pageBridge || typeof pageBridge.invoke !== 'function' || typeof pageBridge.listen !== 'function') {
  // A host that cannot connect the page says why in a notice of its own.
  if (!document.querySelector('[data-lumenhold-notice]')) showBridgeMissingNotice();
  throw new Error('Lumenhold page bridge is missing');
}

function showBridgeMissingNotice() {
  const box = document.createElement('div');
  box.style.cssText = 'max-width:760px;margin:48px auto;padding:0 20px;' +
    'font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Microsoft YaHei","PingFang SC","Noto Sans CJK SC","WenQuanYi Zen Hei",sans-serif;' +
    'color:#18181B;line-height:1.6;';
  const heading = document.createElement('h1');
  heading.style.fontSize = '22px';
  heading.textContent = 'Lumenhold 启动失败';
  const reason = document.createElement('p');
  reason.textContent = '未检测到 Lumenhold 运行时桥接（page bridge），界面无法与程序通信。' +
    ' The Lumenhold runtime bridge was not detected, so the page cannot reach the program.';
  const advice = document.createElement('p');
  advice.style.opacity = '.75';
  advice.textContent = '请通过 Lumenhold 程序或其开发启动脚本打开界面，而不是直接在浏览器中打开 HTML 文件。' +
    ' Start the interface through the Lumenhold program or its development launcher instead of opening the HTML file in a browser.';
  box.append(heading, reason, advice);
  document.body.replaceChildren(box);
}

function invoke(command, args) {
  return pageBridge.invoke(command, args === undefined ? {} : args)
    .catch((error) => { throw typeof error === 'string' ? localizeProgramText(error) : error; });
}

// Texts of the program that the page knows in both languages, as
// [Chinese, English]; "{}" stands for the rest of the text (a cause, an
// address), carried over as it is. An error in the other language than the
// page's is shown in the page's; any other text is shown unchanged.
const PROGRAM_TEXTS = [
  ['该配置已存在', 'This profile already exists'],
  ['配置名称已存在', 'A profile with this name already exists'],
  ['配置未找到', 'Profile not found'],
  ['配置名称和 API Key 都必须填写', 'Both the profile name and the API Key are required'],
  ['配置名称不能为空', 'The profile name is required'],
  ['配置名称不能超过 100 个字符', 'A profile name can have at most 100 characters'],
  ['API Key 不能为空', 'The API Key is required'],
  ['Base URL 不能为空', 'The Base URL is required'],
  ['Base URL 无效: {}', 'Invalid Base URL: {}'],
  ['当前启用的配置不能删除，请先切换到其他配置', 'The profile in use cannot be deleted: switch to another profile first'],
  ['未检测到当前配置', 'No current configuration was found'],
  ['未检测到当前 Codex 配置', 'No current Codex configuration was found'],
  ['未检测到 GEMINI_API_KEY', 'GEMINI_API_KEY was not found'],
  ['未检测到当前 Grok 配置（~/.grok/config.toml 或环境变量）', 'No current Grok configuration was found (~/.grok/config.toml or environment variables)'],
  ['未检测到 API Key（请检查 ~/.grok/config.toml 或 XAI_API_KEY）', 'No API Key was found (check ~/.grok/config.toml or XAI_API_KEY)'],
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
  ['文件中 {} 的第 {} 个配置: {}，未导入任何配置', 'The file\'s {} profile {} was refused: {}; nothing was imported'],
  ['备份中的配置未通过检查，未覆盖当前配置: 第 {} 个配置: {}', 'Profile {} of the backup was refused, so the current profiles were kept: {}'],
  ['写入 {} 失败: {}；已写入：{}', 'Writing {} failed: {}; already written: {}'],
  ['配置名称不能包含换行或控制字符', 'A profile name must not contain line breaks or control characters'],
  ['服务器名称不能包含换行或控制字符', 'A server name must not contain line breaks or control characters'],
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
  ['未绑定', 'Not bound'],
  ['还没有绑定手机应用，请先绑定微信、QQ 或飞书', 'No phone app is bound yet: bind WeChat, QQ or Feishu/Lark first'],
  ['没有可连接的手机通道，请先绑定对话并填写平台凭据', 'No phone channel can connect: bind a conversation and its platform first'],
  ['请先扫码绑定微信', 'Scan the WeChat code to bind WeChat first'],
  ['请填写 QQ Bot AppID 和 AppSecret', 'Enter the QQ Bot AppID and AppSecret'],
  ['请填写飞书 App ID 和 App Secret', 'Enter the Feishu/Lark App ID and App Secret'],
  ['请填写平台凭据', 'Enter the platform credentials'],
  ['缺少平台凭据，无法开启连接', 'Platform credentials are missing, so the connection cannot start'],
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
  ['域名无法解析或连接失败（站点可能已下线）', 'The host could not be resolved or reached (the site may be down)'],
  ['请求失败，无法判定站点状态', 'The request failed, so the site\'s state is unknown'],
  ['可用', 'Available'],
  ['站点返回网页而非接口，可能是 WAF 拦截，API Key 未必失效', 'The site answered with a web page instead of its API, perhaps a firewall: the API Key may still be valid'],
  ['鉴权失败 HTTP {}', 'Authentication failed: HTTP {}'],
  ['无法连接服务器（{}）', 'Could not connect to the server ({})'],
  ['无法解析域名（{}）', 'Could not resolve the host name ({})'],
  ['请求超时（{}）', 'The request timed out ({})'],
  ['安全连接失败（{}）', 'The secure connection failed ({})'],
  ['微信二维码请求失败: {}', 'WeChat QR code request failed: {}'],
  ['微信 iLink 请求失败: {}', 'WeChat iLink request failed: {}'],
  ['微信二维码生成失败', 'The WeChat QR code could not be made'],
  ['微信二维码正在生成中，请稍等', 'The WeChat QR code is being made, one moment'],
  ['正在请求微信绑定二维码...', 'Asking for the WeChat binding QR code...'],
  ['请用手机微信扫描二维码，并在手机上确认绑定', 'Scan the QR code with WeChat on the phone and confirm the binding there'],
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

const PROGRAM_TEXT_RULES = PROGRAM_TEXTS.map(([zh, en]) => ({ zh, en, zhPattern: programTextPattern(zh), enPattern: programTextPattern(en) }));

// A program text in both languages at once ("中文 / English", as the
// opener's errors are): the page's half.
const BOTH_LANGUAGES = /^([^/]*[\u3400-\u9fff][^/]*) \/ ([^\u3400-\u9fff]+)$/;

function localizeProgramText(text) {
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
      return rule[want].replace(/\{\}/g, () => (rest.length ? localizeProgramText(rest.shift()) : ''));
    }
  }
  return text;
}

function listen(eventName, handler) {
  return pageBridge.listen(eventName, handler);
}

const helpers = window.LumenholdHelpers;

// ---- text table: every user-visible text of the page in both languages ----

const I18N = {
  en: {
    pageNotBuiltTitle: "Not available in this version yet",
    pageNotBuiltDesc: "Lumenhold cannot manage this tool yet: its part of the program is still being built.",
    navMainLabel: "Main navigation",
    navUsage: "Usage Monitor",
    close: "Close",
    universalProviderNamePlaceholder: "e.g. Company NewAPI",
    universalModelNotListed: "The tested gateway does not list {model} among its {count} models.",
    universalModelUse: "Use {model}",
    universalFormatAnthropic: "Anthropic Messages (the gateway speaks the Anthropic protocol)",
    wireApiResponses: "OpenAI Responses (official / compatible gateways)",
    wireApiChat: "OpenAI Chat Completions (legacy gateways / local translation)",
    grokBackendChat: "chat_completions (default)",
    grokBackendMessages: "messages (Anthropic)",
    saveAndActivate: "Save and activate now",
    sonnetModelPlaceholder: "Sonnet model",
    opusModelPlaceholder: "Opus model",
    haikuModelPlaceholder: "Haiku model",
    codexAuthModeSaveOnlyTitle: "Save in Lumenhold only",
    codexAuthModeSaveOnlyHint: "Saves the profile without writing this machine's files",
    codexProviderPlaceholder: "Leave empty to use custom",
    backupRestore: "Restore",
    backupActiveProfile: "In use then: {name}",
    switchNow: "Switch now",
    backupNoActiveProfile: "No profile in use then",
    backupToolStillRuns: "Only Lumenhold's list was restored: {tool} still runs with what the switch to {name} wrote.",
    backupToolStillRunsUnknown: "Only Lumenhold's list was restored: {tool} still runs with what its last switch wrote.",
    appTitle: "Lumenhold",
    appSubtitle: "Environment Sync Manager",
    importBtn: "Import Current",
    statusTitle: "Claude Status",
    addConfig: "Add Profile",
    editConfig: "Edit Profile",
    nameLabel: "Profile Name",
    tokenLabel: "API Key",
    urlLabel: "Base URL",
    cancel: "Cancel",
    save: "Save",
    switchingTo: "Switching to",
    preparing: "Preparing...",
    switchDone: "Switch complete",
    cancelSwitch: "Cancel Switch",
    stepSystem: "System Env",
    stepEditors: "Editors",
    stepClaude: "Claude",
    progressSystem: "Updating system environment variables...",
    progressEditors: "Updating editor settings...",
    progressClaude: "Updating Claude settings...",
    progressFinalize: "Finalizing switch...",
    progressDone: "Done",
    progressCancelling: "Cancelling...",
    cancelTooLate: "The cancel came too late: the switch had already finished",
    statusSystemEnv: "System Environment",
    statusClaude: "Claude Settings",
    codexStatusTitle: "Codex Status",
    codexProfilesTitle: "Codex Profiles",
    codexAddConfig: "Add Codex Profile",
    codexEditConfig: "Edit Codex Profile",
    codexNameLabel: "Profile Name",
    codexPresetLabel: "Provider Preset",
    codexPresetCustom: "Custom",
    codexPresetHintDefault: "Choose a preset to fill common Codex provider settings.",
    codexApiKeyLabel: "Codex API Key",
    codexBaseUrlLabel: "Codex Base URL",
    codexModelLabel: "Codex Model",
    codexProviderLabel: "Codex Provider",
    codexImageSectionTitle: "Codex Image Skill",
    codexImageSectionHint: "Optional. Enabling this profile installs a local image-generation Skill and configures its API. Restart Codex after switching.",
    codexImageApiKeyLabel: "Image API Key",
    codexImageBaseUrlLabel: "Image Base URL",
    codexImageSkillReady: "Installed · restart Codex to refresh",
    codexImageSkillNeedsSwitch: "Not installed · enable this profile",
    codexAuthModeLabel: "Write Mode",
    codexAuthModeDefaultTitle: "Default write",
    codexAuthModeDefaultHint: "~/.codex/auth.json + ~/.codex/config.toml",
    codexAuthModeOfficialTitle: "Official account login, API quota",
    codexAuthModeOfficialHint: "Only write ~/.codex/config.toml",
    codexOfficialConfigLabel: "Official account API quota config",
    copy: "Copy",
    codexSwitching: "Writing Codex configuration...",
    codexSwitchedTo: "Codex switched to {name}",
    codexImportDefaultName: "Current Codex Profile",
    codexToastImported: "Current Codex profile imported",
    codexToastAdded: "Codex profile added",
    codexToastUpdated: "Codex profile updated",
    codexToastDeleted: "Codex profile deleted",
    codexNoConfigsTitle: "No Codex profiles yet",
    codexNoConfigsDesc: "Create a profile to sync Codex settings in one click.",
    grokStatusTitle: "Grok Status",
    grokProfilesTitle: "Grok Profiles",
    grokAddConfig: "Add Grok Profile",
    grokEditConfig: "Edit Grok Profile",
    grokNameLabel: "Profile Name",
    grokPresetLabel: "Preset",
    grokPresetCustom: "Custom",
    grokPresetHintDefault: "Choose a preset to fill common xAI / Grok settings.",
    grokApiKeyLabel: "XAI API Key",
    grokBaseUrlLabel: "XAI Base URL",
    grokModelLabel: "Model",
    grokModelHint: "Optional. Written to [model.lumenhold].model and XAI_MODEL.",
    grokApiBackendLabel: "API Backend",
    grokApiBackendHint: "Maps to api_backend in ~/.grok/config.toml.",
    grokImportCurrent: "Import current",
    grokSwitching: "Writing ~/.grok/config.toml...",
    grokSwitchedTo: "Grok switched to {name}",
    grokImportDefaultName: "Current Grok Profile",
    grokToastImported: "Current Grok profile imported",
    grokToastAdded: "Grok profile added",
    grokToastUpdated: "Grok profile updated",
    grokToastDeleted: "Grok profile deleted",
    grokNoConfigsTitle: "No Grok profiles yet",
    grokNoConfigsDesc: "Create a profile to switch ~/.grok/config.toml (and env vars) in one click.",
    geminiNoConfigsTitle: "No Gemini profiles yet",
    geminiNoConfigsDesc: "Create a profile to switch the Gemini CLI gateway and model in one click.",
    opencodePageTab: "OpenCode",
    opencodePageSubtitle: "Manage OpenCode providers, API Keys and the default model.",
    opencodeStatusTitle: "OpenCode Status",
    opencodeProfilesTitle: "OpenCode Profiles",
    opencodeAddConfig: "Add OpenCode Profile",
    opencodeEditConfig: "Edit OpenCode Profile",
    opencodeNameLabel: "Profile Name",
    opencodePresetLabel: "Preset",
    opencodePresetCustom: "Custom",
    opencodePresetHintDefault: "Picking a preset fills in the models.dev provider id and the provider's flagship model.",
    opencodeProviderLabel: "Provider ID",
    opencodeProviderHint: "The provider id from the models.dev catalogue, e.g. anthropic, openai, deepseek, moonshotai.",
    opencodeApiKeyLabel: "API Key",
    opencodeBaseUrlLabel: "Base URL",
    opencodeBaseUrlPlaceholder: "Leave empty to use the provider's official endpoint",
    opencodeOfficialBaseUrl: "Official endpoint",
    opencodeModelLabel: "Model",
    opencodeModelHint: "Sets the default model and registers it with the provider so custom gateway models can be selected in OpenCode.",
    opencodeCliLabel: "CLI",
    opencodeInstalled: "Installed",
    opencodeNotInstalled: "Not detected",
    opencodeConfigPathLabel: "Config Path",
    opencodeSourceLabel: "Source",
    opencodeConfigMissing: "config not created yet",
    opencodeStatusLoadFailed: "Failed to load OpenCode status",
    opencodeSwitchedTo: "OpenCode profile saved: {name}. Start a new session to use the default model.",
    opencodeToastAdded: "OpenCode profile added",
    opencodeToastUpdated: "OpenCode profile updated",
    opencodeToastDeleted: "OpenCode profile deleted",
    opencodeNoConfigsTitle: "No OpenCode profiles yet",
    opencodeNoConfigsDesc: "Create a profile to switch the provider, API Key and model in opencode.json in one click.",
    opencodeImportCurrent: "Import current",
    opencodeImportDefaultName: "Current OpenCode Profile",
    opencodeImportEmpty: "No OpenCode provider found in the current configuration",
    opencodeImportPrefilled: "Prefilled from the current configuration. Enter the API Key and save.",
    opencodeImportPrefilledWithKey: "Prefilled from the current configuration, API Key included. Check it and save.",
    opencodeNoActiveProfile: "No active OpenCode profile",
    toolboxTabSession: "Session Sync",
    toolboxTabRemote: "Mobile Control",
    toolboxSessionHint: "Click sync to import local Codex history into Lumenhold. Mobile bindings are managed only in Mobile Control.",
    toolboxSessionSummaryEmpty: "Not synced yet",
    toolboxSessionSummary: "Synced {count} conversations · {time}",
    toolboxSyncedThreadsTitle: "Synced Codex Threads",
    toolboxMobileAppLabel: "Bind App",
    toolboxMobileThreadLabel: "Control Conversation",
    toolboxMobileNoThreadOption: "Sync local history first",
    toolboxSyncNow: "Sync Now",
    toolboxNoThreads: "No synced Codex threads. Sync local history first.",
    toolboxAllThreadsTrashed: "Every synced Codex thread is in the trash: restore one from the trash, or sync local history again.",
    toolboxMobileAllTrashedOption: "Every thread is in the trash",
    toolboxRemoteHint: "Select a synced conversation, bind Feishu/WeChat/QQ, then start platform-bot listening for mobile control outside your LAN.",
    toolboxRemoteRunning: "Platform Listening",
    toolboxRemoteStopped: "Mobile control stopped",
    toolboxSmartControlConnected: "Advanced control connected",
    toolboxSmartControlWaiting: "Advanced control waiting",
    toolboxSmartControlCompat: "Compatibility mode",
    toolboxSmartControlCopied: "Protocol event copied",
    toolboxSmartControlApprovalTitle: "Pending approvals",
    toolboxSmartControlApprovalEmpty: "No pending approval",
    toolboxSmartControlApprovalSubmitted: "Approval submitted",
    toolboxRemoteStart: "Start Platform Link",
    toolboxRemoteStop: "Stop",
    toolboxAppId: "App ID",
    toolboxAppSecret: "App Secret",
    toolboxCreateLarkBot: "Create Lark Bot",
    toolboxRebindLarkBot: "Bind Existing Bot",
    toolboxUnbindLarkSession: "Unbind Conversation",
    toolboxStopLarkListen: "Stop Lark Listening",
    toolboxClearLarkBinding: "Clear Binding",
    toolboxStartQqQr: "Scan QQ QR",
    toolboxStartWechatQr: "Bind WeChat",
    toolboxPollWechatQr: "Refresh scan status",
    toolboxQrOpen: "Open QR Link",
    toolboxLastError: "Last Error",
    toolboxSessionsSynced: "Local Codex history synced",
    toolboxSessionSafeNote: "Session manager actions only hide records inside Lumenhold; Codex App history files stay untouched.",
    toolboxSessionSearchPlaceholder: "Search title, project, message, or session ID",
    toolboxSessionSelectAll: "Select All",
    toolboxSessionClearSelected: "Clear Selection",
    toolboxSessionCopyIds: "Copy IDs",
    toolboxSessionOpenTrash: "Trash",
    toolboxSessionMoveTrash: "Move to Trash",
    toolboxSessionTrashTitle: "Session Trash",
    toolboxSessionTrashHint: "Restore sessions hidden from this toolbox. Original Codex files were not deleted.",
    toolboxSessionTrashClose: "Close",
    toolboxSessionRestoreSelected: "Restore Selected",
    toolboxSessionTrashEmpty: "Trash is empty",
    toolboxSessionNoSearchResults: "No sessions match the search.",
    toolboxSessionSelectedSummary: "{selected} selected · {total} visible · {trash} in trash",
    toolboxSessionCopiedIds: "Copied selected session IDs",
    toolboxSessionMovedTrash: "Moved selected sessions to toolbox trash",
    toolboxSessionRestored: "Sessions restored",
    toolboxSessionConfirmTrash: "Move selected sessions to Lumenhold trash? This will not delete Codex App history files.",
    toolboxSessionProjectUnknown: "Unknown Project",
    toolboxSessionIdLabel: "Session ID",
    toolboxSessionFileLabel: "File",
    toolboxSessionDeletedAt: "Hidden at",
    toolboxSessionCopyId: "Copy session ID",
    toolboxThreadSelected: "Control conversation switched",
    toolboxRemoteStarted: "Mobile platform link is starting",
    toolboxRemoteNothingBound: "No phone app is bound yet, so there is nothing to start: bind WeChat, QQ or Feishu/Lark first",
    noConfigsTitle: "No profiles yet",
    noConfigsDesc: "Create a profile to sync System / VSCode / Claude in one click.",
    inUse: "In Use",
    switchUse: "Switch",
    edit: "Edit",
    delete: "Delete",
    toastUpdated: "Profile updated",
    toastAdded: "Profile added",
    toastSaving: "Saving...",
    toastDeleted: "Profile deleted",
    toastImported: "Current configuration imported",
    toastCopied: "Copied to clipboard",
    switchedTo: "Switched to {name}",
    partialSuccess: "Partially succeeded: {ok}\nFailed: {errors}",
    cancelledRestored: "Switch cancelled. Previous configuration restored",
    cancelRestoreFailed: "Restore after cancellation failed: {error}",
    switchFailed: "Switch failed: {error}",
    switchRolledBack: "Switch failed. Previous configuration restored: {error}",
    confirmDelete: "Delete \"{name}\"?",
    importDefaultName: "Current Profile",
    loadStatusFailed: "Failed to load status: {error}",
    loadProfilesFailed: "Failed to load profiles: {error}",
    syncNow: "Sync Now",
    switchToDark: "Dark",
    switchToLight: "Light",
    placeholderName: "e.g. Production",
    placeholderApiKey: "sk-...",
    placeholderBaseUrl: "Leave empty for official https://api.anthropic.com",
    modelIdLabel: "Model ID",
    placeholderModelId: "e.g. opus, sonnet",
    modelIdHint: "Optional. Sets model in editor and Claude settings.",
    modelMappingTitle: "Advanced Model Mapping",
    modelMappingHint: "Optional. Written to ANTHROPIC_DEFAULT_SONNET_MODEL / ANTHROPIC_DEFAULT_OPUS_MODEL / ANTHROPIC_DEFAULT_HAIKU_MODEL. Leave empty to skip.",
    sonnetModelLabel: "Sonnet Model",
    opusModelLabel: "Opus Model",
    haikuModelLabel: "Haiku Model",
    dragToReorder: "Drag to reorder",
    reorderFailed: "Failed to save order: {error}",
    endpointTest: "Verify",
    endpointTesting: "Verifying...",
    endpointUse: "Use",
    modelFetch: "Fetch Models",
    modelFetching: "Fetching...",
    modelFetchMissing: "Enter an API Key first.",
    providerPresetLabel: "Provider Preset",
    providerPresetCustom: "Custom",
    claudePresetHintDefault: "Pick a provider to auto-fill its endpoint and default model. Leave Base URL empty for the official API.",
    claudeApiFormatLabel: "API Format",
    claudeApiFormatOptionAnthropic: "Anthropic Messages (direct, default)",
    claudeApiFormatOptionOpenAiChat: "OpenAI Chat Completions (via local proxy)",
    claudeApiFormatNeedsBaseUrl: "OpenAI format requires an upstream Base URL.",
    claudeApiFormatNeedsModel: "OpenAI format needs a Model ID (upstream model name, e.g. deepseek-chat).",
    proxyFailoverLabel: "Join proxy failover pool",
    proxyFailoverHint: "When the active profile fails, the local proxy automatically switches to pool profiles in list order. Requires a Base URL.",
    proxyFailoverBadge: "Failover",
    proxyTakeoverLabel: "Route through local proxy",
    proxyTakeoverHint: "Passes requests through 127.0.0.1:25789 to gain failover and circuit breaking. Lumenhold must keep running, otherwise Claude Code cannot connect.",
    proxyTakeoverBadge: "Proxied",
    proxyHealthTitle: "Proxy Health",
    proxyHealthRunning: "Running (127.0.0.1:{port})",
    proxyHealthStopped: "Not running",
    proxyHealthStatusLabel: "Proxy Status",
    proxyHealthPrimaryLabel: "Primary",
    proxyHealthFailoverLabel: "Failover",
    proxyHealthPoolEmpty: "No failover upstreams yet. Tick \"Join proxy failover pool\" on other profiles that have a Base URL.",
    proxyHealthFailoverCountLabel: "Auto Failovers",
    proxyHealthLastErrorLabel: "Last Error",
    proxyHealthNoError: "None",
    proxyHealthResetBreaker: "Reset Breaker",
    proxyHealthResetDone: "Circuit breaker and health stats reset",
    proxyHealthStatsTitle: "failures / total requests",
    proxyBreakerClosed: "Healthy",
    proxyBreakerOpen: "Tripped",
    proxyBreakerHalfOpen: "Probing",
    codexWireApiLabel: "Upstream Protocol",
    codexWireApiHint: "Written to wire_api in ~/.codex/config.toml. Presets set this automatically.",
    codexWireApiDeepseekHint: "DeepSeek's official endpoint uses Responses API. This value is fixed for this preset.",
    codexWireApiChatWarning: "Current Codex versions refuse wire_api = \"chat\" and stop at start; use Responses where the gateway offers it.",
    codexPresetChatWireWarning: "This preset uses Chat Completions (wire_api = \"chat\"), which current Codex versions refuse: Codex stops at start.",
    codexCardChatWireWarning: "Current Codex versions refuse Chat Completions: Codex stops at start with this profile.",
    codexAdvancedTitle: "Advanced options",
    grokAdvancedTitle: "Advanced settings",
    verifyOkLabel: "Verified",
    verifyModelsSuffix: "models",
    verifyOkToast: "Connection verified: key and endpoint are working.",
    verifyAuthFailed: "Authentication failed (401/403). Check your API Key.",
    verifyNoModelsEndpoint: "This endpoint does not expose /models (404/405), so it cannot be auto-verified.",
    modelFetchNoResults: "No models returned",
    modelSelected: "Model selected",
    skillsManage: "Skills",
    addSkill: "+ Add Skill",
    skillName: "Command Name",
    skillContent: "Content",
    skillNamePlaceholder: "command-name",
    toastSkillSaved: "Skill saved",
    toastSkillDeleted: "Skill deleted",
    confirmDeleteSkill: "Delete skill \"{name}\"?",
    noSkills: "No skills installed yet. Install one from Discover, or with Install from ZIP.",
    promptsManage: "Prompts",
    promptsPathLabel: "~/.claude/CLAUDE.md",
    toastPromptSaved: "Prompt saved",
    mcpManage: "MCP Servers",
    mcpPathLabel: "~/.claude.json · ~/.codex/config.toml · ~/.gemini/settings.json",
    addMcp: "+ Add Server",
    mcpName: "Server Name",
    mcpConfig: "Config (JSON)",
    mcpNamePlaceholder: "context7",
    mcpIntro: "MCP servers give AI CLIs extra abilities (docs lookup, file access, database queries, and so on). Register one here and it syncs to each app's config file below.",
    mcpNameHint: "Unique identifier used by the CLI, e.g. context7, filesystem.",
    mcpModeForm: "Form",
    mcpModeJson: "JSON",
    mcpTransportLabel: "Transport",
    mcpTransportStdio: "Local command (stdio)",
    mcpTransportHttp: "Remote HTTP",
    mcpTransportSse: "Remote SSE",
    mcpTransportHint: "Most MCP servers are local commands: the CLI spawns a process and talks to it over stdio.",
    mcpCommandLabel: "Command",
    mcpArgsLabel: "Arguments (one per line)",
    mcpEnvLabel: "Environment variables (KEY=VALUE per line, optional)",
    mcpUrlLabel: "Server URL",
    mcpHeadersLabel: "Headers (Key: Value per line, optional)",
    mcpNeedName: "Server name is required.",
    mcpNeedCommand: "A launch command is required, e.g. npx.",
    mcpNeedUrl: "A server URL is required.",
    mcpJsonTooComplex: "This config has fields the form cannot represent. Keep editing it as JSON.",
    toastMcpSaved: "MCP server saved",
    toastMcpDeleted: "MCP server deleted",
    confirmDeleteMcp: "Delete MCP server \"{name}\"? It will be removed from all apps (Claude / Codex / Gemini / Claude Desktop).",
    invalidJson: "Invalid JSON format",
    noMcpServers: "No MCP servers configured.",
    mcpAppsLabel: "Enable for Apps",
    mcpNoAppSelected: "Select at least one app",
    toastMcpAppEnabled: "{name} enabled for {app}",
    toastMcpAppDisabled: "{name} disabled for {app}",
    mcpDesktopNotInstalled: "Claude Desktop not detected",
    mcpDesktopPathLabel: "Claude Desktop: {path}",
    confirmDisableLastMcpApp: "\"{name}\" is only enabled for {app}. Disabling it will remove the server from all apps. Continue?",
    skillsTabInstalled: "Installed",
    skillsTabDiscover: "Discover",
    installFromZip: "Install from ZIP",
    zipInstallTitle: "Install Skill from ZIP",
    zipInstallTargets: "Install to",
    zipInstallConfirmBtn: "Install",
    zipNoAppSelected: "Select at least one app",
    zipOverwriteConfirm: "Skill \"{name}\" already exists. Overwrite?",
    toastZipInstalledTo: "Skill \"{name}\" installed to {apps}",
    discoverSearchPlaceholder: "Search skills...",
    allRepos: "All Repos",
    filterAll: "All",
    filterInstalled: "Installed",
    filterNotInstalled: "Not Installed",
    manageRepos: "Repos",
    discoverLoading: "Loading skills from repositories...",
    discoverEmpty: "No skills found.",
    discoverNoMatch: "No skills match your search.",
    installBtn: "Install",
    installedBadge: "Installed",
    repoManagerTitle: "Manage Repositories",
    addRepoLabel: "Add Repository",
    addRepoPlaceholder: "owner/repo or GitHub repository URL",
    toastSkillInstalled: "Skill \"{name}\" installed",
    toastRepoAdded: "Repository added",
    toastRepoRemoved: "Repository removed",
    sourceCommand: "Command",
    sourceSkill: "Skill",
    promptTabEditor: "Editor",
    promptTabTemplates: "Templates",
    ariaRepository: "Repository",
    ariaStatus: "Status",
    ariaRefresh: "Refresh",
    ariaSnippet: "Snippet",
    skillContentPlaceholder: "Skill content in Markdown...",
    promptContentPlaceholder: "CLAUDE.md content...",
    addRepoBtn: "Add",
    insertSnippet: "-- Insert snippet --",
    appendToPrompt: "Append",
    replacePrompt: "Replace",
    promptTabPresets: "Presets",
    presetNew: "+ New Preset",
    presetName: "Preset Name",
    presetNamePlaceholder: "e.g. Chinese Dev",
    presetApps: "Sync to apps",
    presetContent: "Content",
    presetContentPlaceholder: "System prompt content...",
    presetActive: "Active",
    presetActivate: "Activate",
    presetEdit: "Edit",
    presetDelete: "Delete",
    presetEmpty: "No presets yet. Create one to sync prompts across apps.",
    presetSaved: "Preset saved",
    presetDeleted: "Preset deleted",
    presetActivated: "Preset activated",
    presetBackfilled: "Manual edits detected in live file; backfilled into the previous preset",
    confirmDeletePreset: "Delete preset \"{name}\"?",
    confirmActivatePreset: "Activate preset \"{name}\"? Content will be written to:",
    presetNeedName: "Preset name is required",
    presetNeedApp: "Select at least one target app",
    templateSaveAsPreset: "Save as preset",
    toastSnippetInserted: "Snippet inserted",
    toastTemplateApplied: "Template applied",
    mcpTabInstalled: "Installed",
    mcpTabPresets: "Presets",
    mcpSearchPlaceholder: "Search MCP servers on GitHub...",
    mcpSearchLoading: "Searching GitHub...",
    mcpRequiresApiKey: "Requires API key configuration",
    mcpInstalled: "Installed",
    mcpInstallBtn: "Install",
    mcpGithubBtn: "GitHub",
    mcpNoPresets: "No presets available.",
    skillsSearchGithub: "Search GitHub",
    skillsGithubResults: "Showing GitHub search results",
    skillsBackToCatalog: "Back to catalog",
    settingsGroupGeneral: "General",
    settingsGroupPaths: "Paths",
    settingsGroupBackup: "Backup",
    settingsAutoStart: "Launch at startup",
    settingsAutoStartDesc: "Automatically start Lumenhold when you log in",
    settingsMinTray: "Minimize to tray",
    settingsMinTrayDesc: "Hide to system tray when closing the window",
    settingsConfigDir: "Config directory",
    settingsClaudePath: "Claude settings",
    settingsCodexPath: "Codex settings",
    settingsLogs: "Runtime logs",
    settingsLogsDesc: "Open the logs folder to view or report issues",
    settingsOpen: "Open",
    settingsCopyPath: "Copy path",
    settingsBrowse: "Browse",
    settingsSavePath: "Save Path",
    settingsReset: "Reset",
    settingsPathPlaceholder: "Paste a settings directory or settings.json path",
    settingsPathEmpty: "Enter an editor settings path first",
    settingsCurrentPath: "Current path",
    settingsDefaultPathLabel: "Built-in default",
    settingsEditorStatusCustom: "Manual path",
    settingsEditorStatusDetected: "Auto-detected",
    settingsEditorStatusDefault: "Default path",
    settingsEditorHintCustom: "Uses your saved path for detection and environment sync.",
    settingsEditorHintDetected: "Using the built-in path detected on this device.",
    settingsEditorHintDefault: "Not detected yet. Save a path here if this editor is installed elsewhere.",
    settingsExport: "Export Profiles",
    settingsImport: "Import Profiles",
    settingsManualBackup: "Manual profile backup",
    settingsManualBackupDesc: "Import or export all current profiles",
    settingsAutoBackup: "Auto backup",
    settingsAutoBackupDesc: "Snapshots are taken before every switch; you can roll back mistakes",
    settingsViewBackups: "Roll back",
    toastSettingsSaved: "Settings saved",
    toastEditorPathSaved: "{name} path saved",
    toastEditorPathReset: "{name} path reset",
    toastExported: "Profiles exported",
    toastImported2: "{count} profile(s) imported ({parts})",
    toastImportNone: "No new profiles to import",
    toastExportedTo: "Profiles exported to {path}",
    toastImportedForeignKeys: "{count} profile(s) imported ({parts}). The API Key of {foreign} of them ({names}) was encrypted on another machine and cannot be read here: enter it again before switching.",
    foreignKeyBadge: "API Key unreadable",
    foreignKeyHint: "This API Key was encrypted on another machine and cannot be read here. Edit the profile and enter the key again before switching.",
    settingsSilentStart: "Silent startup",
    settingsSilentStartDesc: "Start minimized to system tray",
    settingsHotkey: "Global shortcut",
    settingsHotkeyDesc: "Show / hide the Lumenhold window from anywhere",
    settingsHotkeyPlaceholder: "Click, then press keys",
    settingsHotkeyClear: "Clear",
    settingsHotkeyNeedModifier: "The shortcut must include Ctrl, Alt or Win",
    settingsHotkeySaved: "Global shortcut set to {keys}",
    settingsHotkeyCleared: "Global shortcut disabled",
    healthCheckGroup: "Health Check",
    healthCheckLabel: "Check whether every profile still works",
    healthCheckDesc: "Probes the Base URL of each profile one by one and reports why a profile fails. No profile is modified or deleted.",
    healthCheckBtn: "Start check",
    healthChecking: "Checking...",
    healthSummary: "{total} profile(s) checked: {parts}",
    healthCountOk: "{n} healthy",
    healthCountWarn: "{n} suspicious",
    healthCountBad: "{n} with problems",
    healthCountDead: "{n} unreachable",
    healthCountSkipped: "{n} skipped",
    healthLevelOk: "Healthy",
    healthLevelWarn: "Suspicious",
    healthLevelBad: "Problem",
    healthLevelDead: "Unreachable",
    healthLevelSkipped: "Skipped",
    healthFailed: "Health check failed",
    balanceLabel: "Balance",
    balanceCheck: "Check balance",
    balanceLoading: "Checking...",
    balanceUnsupported: "N/A",
    balanceUnsupportedHint: "Balance query is not supported for this provider",
    balanceFailedShort: "Query failed",
    balanceUsedLabel: "Used",
    balanceQuotaLabel: "Quota",
    balanceGrantedLabel: "Granted",
    balanceToppedUpLabel: "Topped up",
    balanceUnlimitedHint: "This site reports no quota cap, so only the used amount is shown",
    balanceUpdatedAt: "Updated {time}",
    balanceRefreshed: "Balance of {name}: {balance}",
    balanceRefreshUnsupported: "{name}: this provider does not report a balance",
    balanceRefreshFailed: "Balance of {name} could not be checked: {error}",
    copyManuallyTitle: "Copy by hand",
    copyManuallyHint: "The browser did not allow copying here. The text is selected: press Ctrl+C.",
    siteTokenTitle: "Site access token",
    siteTokenHint: "Enter the system access token generated in the relay site's account settings to read your real account balance. This is not the sk- API key.",
    siteTokenValueLabel: "Access token",
    siteTokenUserIdLabel: "User ID (required by new-api sites)",
    siteTokenUserIdHint: "Digits only, found in your profile on the site. Leave empty for one-api sites.",
    siteTokenSave: "Save and check",
    siteTokenDelete: "Delete",
    siteTokenConfigure: "Set site token for real balance",
    siteTokenSaved: "Site token saved for {host}",
    siteTokenDeleted: "Site token removed for {host}",
    siteTokenEmpty: "Please enter the access token",
    siteTokenFailedHint: "Site token query failed: {error}",
    supportHintDefault: "Open the usage guide, check for updates, or jump to the repository.",
    supportHintUpdateAvailable: "New version available: current {currentVersion}, latest {latestVersion}. Click to download and install automatically.",
    updateCheckBtn: "Check for Updates",
    updateReleaseBtn: "Install Update {version}",
    usageGuideKicker: "Usage Guide",
    usageGuideTitle: "How to use Lumenhold",
    usageGuideIntro: "Lumenhold centralizes Claude Code, Codex, prompts, MCP servers, mobile control, settings, and backups.",
    usageGuideStep1Title: "Claude Code profiles",
    usageGuideStep1Desc: "Add or import API Key / Base URL profiles and verify connectivity with your key, then switch to sync system env, supported editors, and ~/.claude/settings.json.",
    usageGuideStep2Title: "Codex profiles",
    usageGuideStep2Desc: "Manage Codex API Key, Base URL, model, provider, and auth mode, then sync ~/.codex/config.toml and auth.json.",
    usageGuideStep3Title: "Codex Toolbox",
    usageGuideStep3Desc: "Sync Codex sessions and bind mobile control.",
    usageGuideStep4Title: "Skills, prompts, and MCP",
    usageGuideStep4Desc: "Use toolbar entries to edit Claude Skills/Commands, manage CLAUDE.md templates, and edit MCP server JSON in ~/.claude.json.",
    usageGuideStep5Title: "Settings and backups",
    usageGuideStep5Desc: "Set language, theme, tray behavior, startup options, editor paths, profile export/import, automatic backups, and rollback.",
    usageGuideStep6Title: "Updates and restart tips",
    usageGuideStep6Desc: "Use the home shortcuts to check updates, open the download site or repository. After switching profiles, restart terminals and editors.",
    usageGuideClose: "Close",
    usageGuideNever: "Never remind again",
    toastGuideDisabled: "Usage guide disabled",
    checkingUpdates: "Checking for Updates...",
    downloadingUpdate: "Downloading update {percent}%",
    installingUpdate: "Installing update...",
    toastUpdateAvailable: "Update available: current {currentVersion}, latest {latestVersion}",
    updatePillText: "New version available: current {currentVersion}, latest {latestVersion}",
    updatePillAction: "Download",
    toastUpdateDownloaded: "Update installer started. Lumenhold will restart automatically if needed.",
    toastUpdatePackageSaved: "The new package was saved to {filePath} and its folder opened. Install it there with: sudo apt install ./{fileName}",
    toastUpdateFileSaved: "The new version was saved to {filePath} and its folder opened.",
    toastReleaseOpened: "Download page opened",
    toastRepoOpened: "Repository opened",
    cliSessionsNavLabel: "Sessions",
    cliSessionsPageTitle: "Sessions",
    cliSessionsPageSubtitle: "Browse local Claude Code and Codex session history, and resume any of them in one click.",
    cliSessionsRefresh: "Refresh",
    cliSessionsSearchPlaceholder: "Search title, directory or session ID",
    cliSessionsFilterAll: "All",
    cliSessionsLoading: "Scanning local sessions…",
    cliSessionsCount: "{count} sessions",
    cliSessionsEmptyTitle: "No sessions yet",
    cliSessionsEmptyText: "Sessions from Claude Code and Codex will show up here once you use them.",
    cliSessionsEmptyFilteredTitle: "No matching sessions",
    cliSessionsEmptyFilteredText: "Try a different keyword or source filter.",
    cliSessionsResume: "Resume",
    cliSessionsResumeOpened: "Session opened in terminal / app",
    cliSessionsResumeFailed: "Failed to resume session: {error}",
    cliSessionsLoadFailed: "Failed to load sessions: {error}",
    cliSessionsNoCwd: "Unknown directory",
    settingsGroupDataDir: "Data Directory (Multi-device Sync)",
    settingsDataDirLabel: "Data directory",
    settingsDataDirDesc: "Point it to a OneDrive / Dropbox / Nutstore / NAS synced folder to share profiles across devices. Note: API keys are encrypted with a key of this machine and cannot be read on another device; enter them again there.",
    settingsDataDirDefault: "Default",
    settingsDataDirCustom: "Custom",
    settingsDataDirPick: "Choose Folder…",
    settingsDataDirReset: "Use Default",
    dataDirSwitchTitle: "Data directory switched",
    dataDirSwitchSummary: "Copied {copied} item(s), skipped {skipped} existing item(s).",
    dataDirRestartHint: "Please restart Lumenhold for all features to take effect.",
    dataDirResetDone: "Default data directory restored.",
    dataDirConfirmReset: "Restore the default data directory? Files in the custom folder will not be deleted.",
    dataDirAlreadyDefault: "Already using the default data directory",
    dataDirGotIt: "OK",
    deeplinkTitle: "Import via Link",
    deeplinkWarning: "This configuration comes from an external link. Make sure you trust the source before importing.",
    deeplinkTargetApp: "Target app",
    deeplinkFieldName: "Name",
    deeplinkFieldBaseUrl: "Base URL",
    deeplinkFieldApiKey: "API Key",
    deeplinkConfigPreview: "MCP config preview",
    deeplinkConfirm: "Confirm Import",
    deeplinkImporting: "Importing...",
    deeplinkInvalid: "Deep link parse failed: {message}",
    deeplinkFieldModel: "Main model",
    deeplinkFieldHaiku: "Haiku model",
    deeplinkFieldSonnet: "Sonnet model",
    deeplinkFieldOpus: "Opus model",
    deeplinkFieldHomepage: "Homepage",
    deeplinkConflictTitle: "A profile with this name exists",
    deeplinkConflictBefore: "The profile “",
    deeplinkConflictAfter: "” has the same name as the import.",
    deeplinkRenameBefore: "Import under the suggested name “",
    deeplinkRenameAfter: "”",
    deeplinkOverwrite: "Overwrite the existing profile (its provider settings are replaced)",
    codexPageSubtitle: "Manage providers, models, sign-in modes and the local runtime files.",
    claudeDesktopPageTitle: "Claude Desktop",
    claudeDesktopPageSubtitle: "Use third-party APIs through an independent 3P Profile, with Gateway and Direct modes.",
    claudeDesktopSync: "Sync Now",
    claudeDesktopImport: "Import from Claude Code",
    claudeDesktopAddProfile: "Add Desktop Profile",
    claudeDesktopEditProfile: "Edit Desktop Profile",
    claudeDesktopStatusTitle: "Claude Desktop Status",
    claudeDesktopProfilesTitle: "Claude Desktop Profiles",
    claudeDesktopGatewayHealthTitle: "Desktop Gateway Health",
    claudeDesktopModeOfficial: "Official",
    claudeDesktopModeGateway: "Gateway",
    claudeDesktopModeDirect: "Direct",
    claudeDesktopInstalled: "Detected",
    claudeDesktopNotInstalled: "Not detected",
    claudeDesktopInstallStatus: "Installation",
    claudeDesktopCurrentMode: "Mode",
    claudeDesktopActiveProvider: "Active provider",
    claudeDesktopGatewayStatus: "Gateway",
    claudeDesktopProfilePath: "3P Profile",
    claudeDesktopGatewayRunning: "Running",
    claudeDesktopGatewayStopped: "Stopped",
    claudeDesktopGatewayNotRequired: "Not required",
    claudeDesktopGatewayDependencyWarning: "Gateway mode requires Lumenhold to stay running. Fully quit and restart Claude Desktop after switching.",
    claudeDesktopFailoverCount: "Failovers",
    claudeDesktopFailoverBadge: "Failover",
    claudeDesktopOfficialLogin: "Authentication",
    claudeDesktopOfficialLoginHint: "Claude official account",
    claudeDesktopApiFormat: "API Format",
    claudeDesktopDefaultModel: "Default model",
    claudeDesktopModelHint: "Gateway: fetch models first, then enter the upstream default used when no mapping matches. Anthropic passthrough keeps the original body; OpenAI conversion applies exact mappings below.",
    claudeDesktopModelMappingHint: "Manually add the model Claude Code sees and the upstream model it should call. Only OpenAI conversion replaces it; Anthropic passthrough keeps the full body.",
    claudeDesktopSourceModelLabel: "Claude Code model",
    claudeDesktopTargetModelLabel: "Upstream model",
    claudeDesktopAddMapping: "+ Add model mapping",
    claudeDesktopRemoveMapping: "Remove",
    claudeDesktopNoProfiles: "No Claude Desktop profiles",
    claudeDesktopNoProfilesHint: "Add one or import existing Claude Code providers.",
    claudeDesktopLoadFailed: "Failed to load Claude Desktop: {error}",
    claudeDesktopGatewayHint: "Gateway mode: Claude Desktop talks to the local Lumenhold gateway, which forwards to the upstream with model mapping and failover.",
    claudeDesktopDirectHint: "Direct mode: Claude Desktop connects straight to the Anthropic-compatible upstream, without the local gateway.",
    claudeDesktopModelRequired: "Enter a default model or at least one complete model mapping.",
    claudeDesktopAdded: "Claude Desktop profile added",
    claudeDesktopUpdated: "Claude Desktop profile updated",
    claudeDesktopDeleted: "Claude Desktop profile deleted",
    claudeDesktopDeleteConfirm: "Delete Claude Desktop profile {name}?",
    claudeDesktopImportConfirm: "Copy all current Claude Code providers into the independent Claude Desktop list?",
    claudeDesktopImported: "Imported {count} Claude Desktop profile(s)",
    claudeDesktopRestartRequired: "Fully quit and restart Claude Desktop to apply the profile.",
    claudeDesktopBreakerReset: "Desktop Gateway breaker reset",
    claudeDesktopFetchModels: "Fetch models",
    claudeDesktopFetchingModels: "Fetching models...",
    claudeDesktopModelsFetched: "Fetched {count} model(s)",
    claudeDesktopModelsFetchFailed: "Failed to fetch models: {error}",
    navSectionWorkspace: "Workspace",
    navSectionToolbox: "Toolbox",
    navAddProvider: "Add Profile",
    navSettings: "Settings",
    claudePageSubtitle: "Manage system environment variables and Claude settings sync.",
    claudePageAddBtnText: "Add Claude Profile",
    geminiPageSubtitle: "Manage the Gemini CLI API key, custom gateway, and default model.",
    grokPageSubtitle: "Manage Grok CLI profiles and model switching.",
    geminiEditConfig: "Edit Gemini Profile",
    geminiModelLabel: "Model",
    geminiNamePlaceholder: "e.g. Company Gemini gateway",
    geminiBaseUrlPlaceholder: "Leave empty for the official endpoint https://generativelanguage.googleapis.com",
    geminiModelPlaceholder: "e.g. gemini-2.5-pro",
    claudeDesktopNamePlaceholder: "e.g. Company Gateway",
    claudeDesktopModelPlaceholder: "Used when no mapping matches",
    geminiPageAddBtnText: "Add Gemini Profile",
    universalPageTitle: "Add Unified Provider",
    universalPageSubtitle: "Configure the API gateway once and sync it to the selected apps.",
    universalPresetHeading: "Provider Presets",
    universalPresetDesc: "A unified provider starts from NewAPI or a custom gateway.",
    universalPresetNewapiDesc: "Multi-protocol unified API gateway",
    universalPresetCustom: "Custom Gateway",
    universalPresetCustomDesc: "Configure a compatible service manually",
    universalConnHeading: "Connection",
    universalConnDesc: "Every selected app shares this endpoint and key.",
    universalProviderNameLabel: "Provider name",
    universalBaseUrlLabel: "Base URL",
    universalAppsHeading: "Enabled apps",
    universalAppsDesc: "Saving creates a profile for each app and adds it to the sidebar.",
    universalParamsHeading: "Per-app settings",
    universalParamsDesc: "Set the protocol and default model per app. After a successful connection test the model field autocompletes; leave it empty to let each client decide.",
    universalClaudeTarget: "Writes ~/.claude/settings.json and system environment variables",
    universalCodexTarget: "Writes the wire_api field in ~/.codex/config.toml",
    universalGrokTarget: "Writes the api_backend field in ~/.grok/config.toml",
    universalGeminiTarget: "Generative Language · writes GOOGLE_GEMINI_BASE_URL",
    universalApiFormatLabel: "API format",
    universalDefaultModelLabel: "Default model",
    universalWireApiLabel: "Upstream protocol",
    toolboxPageSubtitle: "Sync Codex sessions and set up mobile remote control.",
    toolboxSyncStatusHeading: "Sync status",
    developerToolsSubtitle: "Manage Claude Code skills, prompts, and MCP servers.",
    developerToolSkills: "Skills",
    developerToolPrompts: "Prompts",
    developerToolMcp: "MCP Servers",
    settingsPageSubtitle: "Manage preferences, paths, backups, and help links.",
    settingsLangLabel: "Language",
    settingsLangDesc: "Choose the interface language",
    settingsThemeLabel: "Appearance",
    settingsThemeDesc: "Choose a light or dark theme",
    settingsThemeLightBtn: "Light",
    settingsThemeDarkBtn: "Dark",
    settingsGuideTitle: "Usage guide",
    settingsGuideDesc: "Read the switching and configuration guide",
    settingsUpdateTitle: "Check for updates",
    settingsDownloadTitle: "Download site",
    settingsDownloadDesc: "Open the release download page",
    settingsGithubTitle: "GitHub repository",
    settingsGithubDesc: "Browse the source and report issues",
    universalPresetNewapiName: "NewAPI",
    universalPresetCustomHint: "Sync one endpoint and key to multiple apps",
    universalSyncTargets: "Will sync to {apps}",
    universalNoAppSelected: "Enable at least one app",
    universalAutoV1Hint: "A /v1 suffix is appended automatically on save",
    claudeBaseUrlV1Warning: "Claude Code adds /v1/messages to this address itself: ending in /v1, it calls …/v1/v1/messages, which gateways answer with 404.",
    claudeBaseUrlDropV1: "Drop /v1",
    showKey: "Show",
    showApiKey: "Show API Key",
    hideApiKey: "Hide API Key",
    pasteApiKey: "Paste API Key",
    clipboardReadFailed: "Unable to read clipboard",
    universalTestConn: "Test connection",
    resetBtn: "Reset",
    universalSubmit: "Add and sync",
    geminiProfilesTitle: "Gemini Profiles",
    settingsLangZhBtn: "中文",
    settingsLangEnBtn: "English",
    hideKey: "Hide",
  },
  zh: {
    pageNotBuiltTitle: "此版本尚未提供该功能",
    pageNotBuiltDesc: "Lumenhold 暂时还不能管理这个工具：程序中对应的部分仍在开发中。",
    navMainLabel: "主导航",
    navUsage: "用量监控",
    close: "关闭",
    universalProviderNamePlaceholder: "例如：公司 NewAPI",
    universalModelNotListed: "测试的网关未列出 {model}（共列出 {count} 个模型）。",
    universalModelUse: "改用 {model}",
    universalFormatAnthropic: "Anthropic Messages（网关支持 Anthropic 协议）",
    wireApiResponses: "OpenAI Responses（官方 / 兼容网关）",
    wireApiChat: "OpenAI Chat Completions（旧网关 / 本地转换）",
    grokBackendChat: "chat_completions（默认）",
    grokBackendMessages: "messages（Anthropic）",
    saveAndActivate: "保存并立即启用",
    sonnetModelPlaceholder: "Sonnet 模型",
    opusModelPlaceholder: "Opus 模型",
    haikuModelPlaceholder: "Haiku 模型",
    codexAuthModeSaveOnlyTitle: "仅保存到 Lumenhold",
    codexAuthModeSaveOnlyHint: "只保存配置，不立即写入本机环境",
    codexProviderPlaceholder: "留空自动使用 custom",
    backupRestore: "恢复",
    backupActiveProfile: "当时在用：{name}",
    switchNow: "立即切换",
    backupNoActiveProfile: "当时没有在用的配置",
    backupToolStillRuns: "只恢复了 Lumenhold 的配置列表：{tool} 仍在使用切换到 {name} 时写入的设置。",
    backupToolStillRunsUnknown: "只恢复了 Lumenhold 的配置列表：{tool} 仍在使用上次切换写入的设置。",
    appTitle: "Lumenhold",
    appSubtitle: "环境变量同步工具",
    importBtn: "导入当前配置",
    statusTitle: "Claude 状态",
    addConfig: "添加配置",
    editConfig: "编辑配置",
    nameLabel: "配置名称",
    tokenLabel: "API Key",
    urlLabel: "Base URL",
    cancel: "取消",
    save: "保存",
    switchingTo: "正在切换到",
    preparing: "正在准备...",
    switchDone: "切换完成",
    cancelSwitch: "取消切换",
    stepSystem: "系统环境变量",
    stepEditors: "编辑器",
    stepClaude: "Claude",
    progressSystem: "正在更新系统环境变量...",
    progressEditors: "正在更新编辑器设置...",
    progressClaude: "正在更新 Claude 设置...",
    progressFinalize: "正在收尾...",
    progressDone: "完成",
    progressCancelling: "正在取消...",
    cancelTooLate: "取消来得太晚：切换已经完成",
    statusSystemEnv: "系统环境变量",
    statusClaude: "Claude 设置",
    codexStatusTitle: "Codex 状态",
    codexProfilesTitle: "Codex 配置列表",
    codexAddConfig: "添加 Codex 配置",
    codexEditConfig: "编辑 Codex 配置",
    codexNameLabel: "配置名称",
    codexPresetLabel: "供应商预设",
    codexPresetCustom: "自定义",
    codexPresetHintDefault: "选择预设可自动填充常用 Codex 供应商配置。",
    codexApiKeyLabel: "Codex API Key",
    codexBaseUrlLabel: "Codex Base URL",
    codexModelLabel: "Codex 模型",
    codexProviderLabel: "Codex 供应商",
    codexImageSectionTitle: "Codex 图片生成技能",
    codexImageSectionHint: "可选。启用此配置时会自动安装本地图片生成技能并同步 API；切换后请重启 Codex。",
    codexImageApiKeyLabel: "图片 API Key",
    codexImageBaseUrlLabel: "图片 Base URL",
    codexImageSkillReady: "已安装 · 重启 Codex 后刷新",
    codexImageSkillNeedsSwitch: "尚未安装 · 请启用此配置",
    codexAuthModeLabel: "写入方式",
    codexAuthModeDefaultTitle: "默认写入",
    codexAuthModeDefaultHint: "~/.codex/auth.json + ~/.codex/config.toml",
    codexAuthModeOfficialTitle: "官方账号登录，api额度消耗",
    codexAuthModeOfficialHint: "只写 ~/.codex/config.toml",
    codexOfficialConfigLabel: "官方账号登录，api额度消耗配置",
    copy: "复制",
    codexSwitching: "正在写入 Codex 配置...",
    codexSwitchedTo: "Codex 已切换到 {name}",
    codexImportDefaultName: "当前 Codex 配置",
    codexToastImported: "当前 Codex 配置已导入",
    codexToastAdded: "Codex 配置已添加",
    codexToastUpdated: "Codex 配置已更新",
    codexToastDeleted: "Codex 配置已删除",
    codexNoConfigsTitle: "暂无 Codex 配置",
    codexNoConfigsDesc: "创建一个配置，一键同步 Codex 设置。",
    grokStatusTitle: "Grok 状态",
    grokProfilesTitle: "Grok 配置列表",
    grokAddConfig: "添加 Grok 配置",
    grokEditConfig: "编辑 Grok 配置",
    grokNameLabel: "配置名称",
    grokPresetLabel: "预设",
    grokPresetCustom: "自定义",
    grokPresetHintDefault: "选择预设可自动填充常用 xAI / Grok 配置。",
    grokApiKeyLabel: "XAI API Key",
    grokBaseUrlLabel: "XAI Base URL",
    grokModelLabel: "模型",
    grokModelHint: "可选。写入 [model.lumenhold].model，并同步 XAI_MODEL。",
    grokApiBackendLabel: "API 后端",
    grokApiBackendHint: "对应 ~/.grok/config.toml 的 api_backend 字段。",
    grokImportCurrent: "导入当前配置",
    grokSwitching: "正在写入 ~/.grok/config.toml...",
    grokSwitchedTo: "Grok 已切换到 {name}",
    grokImportDefaultName: "当前 Grok 配置",
    grokToastImported: "当前 Grok 配置已导入",
    grokToastAdded: "Grok 配置已添加",
    grokToastUpdated: "Grok 配置已更新",
    grokToastDeleted: "Grok 配置已删除",
    grokNoConfigsTitle: "暂无 Grok 配置",
    grokNoConfigsDesc: "创建一个配置，一键切换 ~/.grok/config.toml（并同步环境变量）。",
    geminiNoConfigsTitle: "暂无 Gemini 配置",
    geminiNoConfigsDesc: "创建一个配置，一键切换 Gemini CLI 的网关与模型。",
    opencodePageTab: "OpenCode",
    opencodePageSubtitle: "管理 OpenCode 的 provider、API Key 与默认模型。",
    opencodeStatusTitle: "OpenCode 状态",
    opencodeProfilesTitle: "OpenCode 配置列表",
    opencodeAddConfig: "添加 OpenCode 配置",
    opencodeEditConfig: "编辑 OpenCode 配置",
    opencodeNameLabel: "配置名称",
    opencodePresetLabel: "预设",
    opencodePresetCustom: "自定义",
    opencodePresetHintDefault: "选择预设会填入 models.dev 目录中的 Provider ID 与该供应商的旗舰模型。",
    opencodeProviderLabel: "Provider ID",
    opencodeProviderHint: "填写 models.dev 目录中的 Provider ID，例如 anthropic、openai、deepseek、moonshotai。",
    opencodeApiKeyLabel: "API Key",
    opencodeBaseUrlLabel: "Base URL",
    opencodeBaseUrlPlaceholder: "留空使用该 provider 的官方地址",
    opencodeOfficialBaseUrl: "官方地址",
    opencodeModelLabel: "模型",
    opencodeModelHint: "设置默认模型并注册到 provider 的模型列表，让自定义网关模型也能在 OpenCode 中选用。",
    opencodeCliLabel: "命令行",
    opencodeInstalled: "已安装",
    opencodeNotInstalled: "未检测到",
    opencodeConfigPathLabel: "配置文件",
    opencodeSourceLabel: "配置来源",
    opencodeConfigMissing: "配置文件尚未创建",
    opencodeStatusLoadFailed: "OpenCode 状态加载失败",
    opencodeSwitchedTo: "OpenCode 配置已写入：{name}。请新建会话使用默认模型。",
    opencodeToastAdded: "OpenCode 配置已添加",
    opencodeToastUpdated: "OpenCode 配置已更新",
    opencodeToastDeleted: "OpenCode 配置已删除",
    opencodeNoConfigsTitle: "暂无 OpenCode 配置",
    opencodeNoConfigsDesc: "创建一个配置，一键切换 opencode.json 里的 provider、API Key 与模型。",
    opencodeImportCurrent: "导入当前配置",
    opencodeImportDefaultName: "当前 OpenCode 配置",
    opencodeImportEmpty: "当前配置里没有检测到 OpenCode provider",
    opencodeImportPrefilled: "已按当前配置预填，请补全 API Key 后保存。",
    opencodeImportPrefilledWithKey: "已按当前配置预填（含 API Key），确认后保存。",
    opencodeNoActiveProfile: "暂无启用的 OpenCode 配置",
    toolboxTabSession: "会话同步",
    toolboxTabRemote: "手机控制",
    toolboxSessionHint: "点击同步即可把本地 Codex 历史记录同步到这个软件里；飞书/微信/QQ 绑定只在手机控制里管理。",
    toolboxSessionSummaryEmpty: "尚未同步",
    toolboxSessionSummary: "已同步 {count} 个对话 · {time}",
    toolboxSyncedThreadsTitle: "已同步 Codex 对话",
    toolboxMobileAppLabel: "绑定应用",
    toolboxMobileThreadLabel: "控制对话",
    toolboxMobileNoThreadOption: "请先同步本地历史",
    toolboxSyncNow: "立即同步",
    toolboxNoThreads: "还没有同步 Codex 对话，请先同步本地历史。",
    toolboxAllThreadsTrashed: "已同步的 Codex 对话都在回收站中：可从回收站恢复，或重新同步本地历史。",
    toolboxMobileAllTrashedOption: "对话都在回收站中",
    toolboxRemoteHint: "先选择已同步的对话，再绑定飞书/微信/QQ，最后开启平台机器人监听；手机不需要和电脑在同一局域网。",
    toolboxRemoteRunning: "平台监听中",
    toolboxRemoteStopped: "手机控制已停止",
    toolboxSmartControlConnected: "高级控制通道已连接",
    toolboxSmartControlWaiting: "高级控制通道等待 Codex 连接",
    toolboxSmartControlCompat: "兼容模式",
    toolboxSmartControlCopied: "协议事件已复制",
    toolboxSmartControlApprovalTitle: "待处理审批",
    toolboxSmartControlApprovalEmpty: "暂无待处理审批",
    toolboxSmartControlApprovalSubmitted: "审批已提交",
    toolboxRemoteStart: "开启平台连接",
    toolboxRemoteStop: "停止",
    toolboxAppId: "App ID",
    toolboxAppSecret: "App Secret",
    toolboxCreateLarkBot: "创建新飞书机器人",
    toolboxRebindLarkBot: "换绑已有机器人",
    toolboxUnbindLarkSession: "解除会话绑定",
    toolboxStopLarkListen: "停止飞书监听",
    toolboxClearLarkBinding: "解除绑定",
    toolboxStartQqQr: "QQ 扫码绑定",
    toolboxStartWechatQr: "绑定微信",
    toolboxPollWechatQr: "刷新扫码状态",
    toolboxQrOpen: "打开二维码链接",
    toolboxLastError: "最近错误",
    toolboxSessionsSynced: "本地 Codex 历史已同步",
    toolboxSessionSafeNote: "会话管理只在 Lumenhold 内隐藏记录，不会删除 Codex App 的历史会话文件。",
    toolboxSessionSearchPlaceholder: "搜索标题、项目、消息或会话 ID",
    toolboxSessionSelectAll: "全选",
    toolboxSessionClearSelected: "取消选择",
    toolboxSessionCopyIds: "复制 ID",
    toolboxSessionOpenTrash: "回收站",
    toolboxSessionMoveTrash: "移到回收站",
    toolboxSessionTrashTitle: "会话回收站",
    toolboxSessionTrashHint: "恢复从本工具列表中隐藏的会话；Codex 原始文件从未删除。",
    toolboxSessionTrashClose: "关闭",
    toolboxSessionRestoreSelected: "恢复所选",
    toolboxSessionTrashEmpty: "回收站为空",
    toolboxSessionNoSearchResults: "没有匹配的会话。",
    toolboxSessionSelectedSummary: "已选 {selected} 个 · 当前显示 {total} 个 · 回收站 {trash} 个",
    toolboxSessionCopiedIds: "已复制所选会话 ID",
    toolboxSessionMovedTrash: "已移入工具内回收站",
    toolboxSessionRestored: "会话已恢复",
    toolboxSessionConfirmTrash: "把所选会话移入 Lumenhold 回收站？这不会删除 Codex App 的历史会话文件。",
    toolboxSessionProjectUnknown: "未知项目",
    toolboxSessionIdLabel: "会话 ID",
    toolboxSessionFileLabel: "文件",
    toolboxSessionDeletedAt: "隐藏时间",
    toolboxSessionCopyId: "复制会话 ID",
    toolboxThreadSelected: "手机控制对话已切换",
    toolboxRemoteStarted: "手机平台连接正在启动",
    toolboxRemoteNothingBound: "还没有绑定手机应用，没有可开启的平台连接：请先绑定微信、QQ 或飞书",
    noConfigsTitle: "暂无配置",
    noConfigsDesc: "创建一个配置，一键同步系统环境变量 / VSCode / Claude。",
    inUse: "使用中",
    switchUse: "切换使用",
    edit: "编辑",
    delete: "删除",
    toastUpdated: "配置已更新",
    toastAdded: "配置已添加",
    toastSaving: "保存中...",
    toastDeleted: "配置已删除",
    toastImported: "当前配置已导入",
    toastCopied: "已复制到剪贴板",
    switchedTo: "已切换到 {name}",
    partialSuccess: "部分成功: {ok}\n失败: {errors}",
    cancelledRestored: "已取消切换，已恢复之前配置",
    cancelRestoreFailed: "取消后恢复失败: {error}",
    switchFailed: "切换失败: {error}",
    switchRolledBack: "切换失败，已恢复之前配置：{error}",
    confirmDelete: "确认删除 \"{name}\"？",
    importDefaultName: "当前配置",
    loadStatusFailed: "读取状态失败: {error}",
    loadProfilesFailed: "读取配置失败: {error}",
    syncNow: "立即同步",
    switchToDark: "夜间",
    switchToLight: "白天",
    placeholderName: "例如：生产环境",
    placeholderApiKey: "sk-...",
    placeholderBaseUrl: "留空使用官方地址 https://api.anthropic.com",
    modelIdLabel: "模型 ID",
    placeholderModelId: "如 opus, sonnet",
    modelIdHint: "可选。设置编辑器和 Claude 系统设置中的模型。",
    modelMappingTitle: "高级模型映射",
    modelMappingHint: "可选。分别写入 ANTHROPIC_DEFAULT_SONNET_MODEL / ANTHROPIC_DEFAULT_OPUS_MODEL / ANTHROPIC_DEFAULT_HAIKU_MODEL，留空则不设置。",
    sonnetModelLabel: "Sonnet 模型",
    opusModelLabel: "Opus 模型",
    haikuModelLabel: "Haiku 模型",
    dragToReorder: "拖拽排序",
    reorderFailed: "排序保存失败: {error}",
    endpointTest: "验证连接",
    endpointTesting: "验证中...",
    endpointUse: "使用",
    modelFetch: "获取模型",
    modelFetching: "获取中...",
    modelFetchMissing: "请先填写 API Key。",
    providerPresetLabel: "供应商预设",
    providerPresetCustom: "自定义",
    claudePresetHintDefault: "选择供应商自动填充官方地址与默认模型；Base URL 留空即使用官方 API。",
    claudeApiFormatLabel: "API 格式",
    claudeApiFormatOptionAnthropic: "Anthropic Messages（默认直连）",
    claudeApiFormatOptionOpenAiChat: "OpenAI Chat Completions（经本地代理转换）",
    claudeApiFormatNeedsBaseUrl: "OpenAI 格式必须填写上游 Base URL。",
    claudeApiFormatNeedsModel: "OpenAI 格式需要填写 Model ID（上游真实模型名，例如 deepseek-chat）。",
    proxyFailoverLabel: "加入代理故障转移池",
    proxyFailoverHint: "当前激活配置故障时，本地代理按列表顺序自动切到池内配置。需填写 Base URL。",
    proxyFailoverBadge: "备用",
    proxyTakeoverLabel: "由本地代理接管",
    proxyTakeoverHint: "开启后请求经 127.0.0.1:25789 透传，可享受故障转移与熔断；需保持 Lumenhold 运行，否则 Claude Code 连不上。",
    proxyTakeoverBadge: "代理",
    proxyHealthTitle: "代理健康",
    proxyHealthRunning: "运行中（127.0.0.1:{port}）",
    proxyHealthStopped: "未运行",
    proxyHealthStatusLabel: "代理状态",
    proxyHealthPrimaryLabel: "主上游",
    proxyHealthFailoverLabel: "备用",
    proxyHealthPoolEmpty: "暂无备用上游，可在其他填写了 Base URL 的配置中勾选「加入代理故障转移池」。",
    proxyHealthFailoverCountLabel: "自动转移次数",
    proxyHealthLastErrorLabel: "最近错误",
    proxyHealthNoError: "无",
    proxyHealthResetBreaker: "重置熔断",
    proxyHealthResetDone: "熔断器与健康统计已重置",
    proxyHealthStatsTitle: "失败 / 总请求",
    proxyBreakerClosed: "正常",
    proxyBreakerOpen: "熔断",
    proxyBreakerHalfOpen: "探测中",
    codexWireApiLabel: "上游协议",
    codexWireApiHint: "写入 ~/.codex/config.toml 的 wire_api 字段；选择预设时自动匹配。",
    codexWireApiDeepseekHint: "DeepSeek 官方端点使用 Responses API，此预设已固定协议。",
    codexWireApiChatWarning: "当前版本的 Codex 不再支持 wire_api = \"chat\"，启动时会报错退出；网关支持时请选用 Responses。",
    codexPresetChatWireWarning: "此预设使用 Chat Completions（wire_api = \"chat\"），当前版本的 Codex 不再支持，启动时会报错退出。",
    codexCardChatWireWarning: "当前版本的 Codex 不再支持 Chat Completions：使用此配置时 Codex 启动即报错退出。",
    codexAdvancedTitle: "高级选项",
    grokAdvancedTitle: "高级设置",
    verifyOkLabel: "验证通过",
    verifyModelsSuffix: "个模型",
    verifyOkToast: "连接验证通过：API Key 与端点均可用。",
    verifyAuthFailed: "鉴权失败（401/403），请检查 API Key 是否有效。",
    verifyNoModelsEndpoint: "该端点不支持 /models 接口（404/405），无法自动验证。",
    modelFetchNoResults: "没有返回模型",
    modelSelected: "已选择模型",
    skillsManage: "技能",
    addSkill: "+ 添加技能",
    skillName: "命令名称",
    skillContent: "内容",
    skillNamePlaceholder: "command-name",
    toastSkillSaved: "技能已保存",
    toastSkillDeleted: "技能已删除",
    confirmDeleteSkill: "确认删除技能 \"{name}\"？",
    noSkills: "暂无已安装的技能。可在「发现」中安装，或点击「从 ZIP 安装」。",
    promptsManage: "提示词",
    promptsPathLabel: "~/.claude/CLAUDE.md",
    toastPromptSaved: "提示词已保存",
    mcpManage: "MCP 服务器",
    mcpPathLabel: "~/.claude.json · ~/.codex/config.toml · ~/.gemini/settings.json",
    addMcp: "+ 添加服务器",
    mcpName: "服务器名称",
    mcpConfig: "配置 (JSON)",
    mcpNamePlaceholder: "context7",
    mcpIntro: "MCP 服务器为 AI CLI 提供额外能力（查文档、读写文件、连数据库等）。在这里登记一次，即可同步到下面各个应用的配置文件。",
    mcpNameHint: "供 CLI 引用的唯一标识，例如 context7、filesystem。",
    mcpModeForm: "表单填写",
    mcpModeJson: "JSON",
    mcpTransportLabel: "连接方式",
    mcpTransportStdio: "本地命令（stdio）",
    mcpTransportHttp: "远程 HTTP",
    mcpTransportSse: "远程 SSE",
    mcpTransportHint: "大多数 MCP 服务器是本地命令：由 CLI 启动一个进程并通过标准输入输出通信。",
    mcpCommandLabel: "启动命令",
    mcpArgsLabel: "参数（一行一个）",
    mcpEnvLabel: "环境变量（一行一个 KEY=VALUE，可留空）",
    mcpUrlLabel: "服务地址",
    mcpHeadersLabel: "请求头（一行一个 Key: Value，可留空）",
    mcpNeedName: "请填写服务器名称。",
    mcpNeedCommand: "请填写启动命令，例如 npx。",
    mcpNeedUrl: "请填写服务地址。",
    mcpJsonTooComplex: "该配置包含表单无法表达的字段，请继续用 JSON 模式编辑。",
    toastMcpSaved: "MCP 服务器已保存",
    toastMcpDeleted: "MCP 服务器已删除",
    confirmDeleteMcp: "确认删除 MCP 服务器 \"{name}\"？将从所有应用（Claude / Codex / Gemini / Claude Desktop）中移除。",
    invalidJson: "JSON 格式无效",
    noMcpServers: "暂无 MCP 服务器配置。",
    mcpAppsLabel: "启用到应用",
    mcpNoAppSelected: "请至少选择一个应用",
    toastMcpAppEnabled: "{name} 已在 {app} 启用",
    toastMcpAppDisabled: "{name} 已在 {app} 停用",
    mcpDesktopNotInstalled: "未检测到 Claude Desktop",
    mcpDesktopPathLabel: "Claude Desktop：{path}",
    confirmDisableLastMcpApp: "\"{name}\" 目前仅在 {app} 启用，停用后该服务器将从所有应用中移除。是否继续？",
    skillsTabInstalled: "已安装",
    skillsTabDiscover: "发现",
    installFromZip: "从 ZIP 安装",
    zipInstallTitle: "从 ZIP 安装技能",
    zipInstallTargets: "安装到",
    zipInstallConfirmBtn: "安装",
    zipNoAppSelected: "请至少选择一个应用",
    zipOverwriteConfirm: "技能 \"{name}\" 已存在，是否覆盖？",
    toastZipInstalledTo: "技能 \"{name}\" 已安装到 {apps}",
    discoverSearchPlaceholder: "搜索技能...",
    allRepos: "全部仓库",
    filterAll: "全部",
    filterInstalled: "已安装",
    filterNotInstalled: "未安装",
    manageRepos: "仓库",
    discoverLoading: "正在从仓库加载技能...",
    discoverEmpty: "未发现技能。",
    discoverNoMatch: "没有匹配的技能。",
    installBtn: "安装",
    installedBadge: "已安装",
    repoManagerTitle: "管理仓库",
    addRepoLabel: "添加仓库",
    addRepoPlaceholder: "owner/repo 或 GitHub 仓库地址",
    toastSkillInstalled: "技能 \"{name}\" 已安装",
    toastRepoAdded: "仓库已添加",
    toastRepoRemoved: "仓库已删除",
    sourceCommand: "命令",
    sourceSkill: "技能",
    promptTabEditor: "编辑器",
    promptTabTemplates: "模板库",
    ariaRepository: "仓库",
    ariaStatus: "状态",
    ariaRefresh: "刷新",
    ariaSnippet: "片段",
    skillContentPlaceholder: "技能内容（Markdown）...",
    promptContentPlaceholder: "CLAUDE.md 内容...",
    addRepoBtn: "添加",
    insertSnippet: "-- 插入片段 --",
    appendToPrompt: "追加",
    replacePrompt: "替换",
    promptTabPresets: "预设",
    presetNew: "+ 新建预设",
    presetName: "预设名称",
    presetNamePlaceholder: "例如：中文开发",
    presetApps: "同步到应用",
    presetContent: "内容",
    presetContentPlaceholder: "系统提示词内容...",
    presetActive: "激活中",
    presetActivate: "激活",
    presetEdit: "编辑",
    presetDelete: "删除",
    presetEmpty: "暂无预设。创建预设可在多个应用间同步提示词。",
    presetSaved: "预设已保存",
    presetDeleted: "预设已删除",
    presetActivated: "预设已激活",
    presetBackfilled: "检测到 live 文件有手工修改，已回填到原预设",
    confirmDeletePreset: "确认删除预设 \"{name}\"？",
    confirmActivatePreset: "激活预设 \"{name}\"？内容将写入：",
    presetNeedName: "请填写预设名称",
    presetNeedApp: "请至少勾选一个目标应用",
    templateSaveAsPreset: "存为预设",
    toastSnippetInserted: "片段已插入",
    toastTemplateApplied: "模板已应用",
    mcpTabInstalled: "已安装",
    mcpTabPresets: "预设",
    mcpSearchPlaceholder: "在 GitHub 搜索 MCP 服务器...",
    mcpSearchLoading: "正在搜索 GitHub...",
    mcpRequiresApiKey: "需要配置 API 密钥",
    mcpInstalled: "已安装",
    mcpInstallBtn: "安装",
    mcpGithubBtn: "GitHub",
    mcpNoPresets: "暂无预设。",
    skillsSearchGithub: "搜索 GitHub",
    settingsGroupGeneral: "通用",
    settingsGroupPaths: "目录",
    settingsGroupBackup: "备份",
    settingsAutoStart: "开机自启",
    settingsAutoStartDesc: "登录系统时自动启动 Lumenhold",
    settingsMinTray: "最小化到托盘",
    settingsMinTrayDesc: "关闭窗口时隐藏到系统托盘",
    settingsConfigDir: "配置目录",
    settingsClaudePath: "Claude 设置",
    settingsCodexPath: "Codex 设置",
    settingsLogs: "运行日志",
    settingsLogsDesc: "出现问题时可打开日志文件夹查看或反馈",
    settingsOpen: "打开",
    settingsCopyPath: "复制路径",
    settingsBrowse: "浏览",
    settingsSavePath: "保存路径",
    settingsReset: "重置",
    settingsPathPlaceholder: "粘贴设置目录或 settings.json 路径",
    settingsPathEmpty: "请先输入编辑器设置路径",
    settingsCurrentPath: "当前使用路径",
    settingsDefaultPathLabel: "内置默认路径",
    settingsEditorStatusCustom: "手动路径",
    settingsEditorStatusDetected: "已自动识别",
    settingsEditorStatusDefault: "默认路径",
    settingsEditorHintCustom: "当前使用你保存的路径进行环境识别和同步。",
    settingsEditorHintDetected: "当前使用此设备上自动识别到的内置路径。",
    settingsEditorHintDefault: "暂未识别到该编辑器；如果装在其他位置，可以在这里手动指定。",
    settingsExport: "导出配置",
    settingsImport: "导入配置",
    settingsManualBackup: "手动配置备份",
    settingsManualBackupDesc: "导入与导出当前的所有配置",
    settingsAutoBackup: "自动备份",
    settingsAutoBackupDesc: "每次切换配置前自动快照，误操作可回滚",
    settingsViewBackups: "回滚",
    toastSettingsSaved: "设置已保存",
    toastEditorPathSaved: "已保存 {name} 路径",
    toastEditorPathReset: "已重置 {name} 路径",
    toastExported: "配置已导出",
    toastImported2: "已导入 {count} 个配置（{parts}）",
    toastImportNone: "没有新配置可导入",
    toastExportedTo: "配置已导出到 {path}",
    toastImportedForeignKeys: "已导入 {count} 个配置（{parts}），其中 {foreign} 个（{names}）的 API Key 在另一台设备上加密，本机无法读取：切换前请重新填写。",
    foreignKeyBadge: "API Key 无法读取",
    foreignKeyHint: "这个 API Key 在另一台设备上加密，本机无法读取。切换前请编辑配置并重新填写 API Key。",
    settingsSilentStart: "静默启动",
    settingsSilentStartDesc: "启动时最小化到系统托盘",
    settingsHotkey: "全局快捷键",
    settingsHotkeyDesc: "在任意界面按下快捷键，显示 / 隐藏 Lumenhold 主窗口",
    settingsHotkeyPlaceholder: "点击后按下组合键",
    settingsHotkeyClear: "清除",
    settingsHotkeyNeedModifier: "快捷键需要包含 Ctrl、Alt 或 Win 键",
    settingsHotkeySaved: "全局快捷键已设为 {keys}",
    settingsHotkeyCleared: "已关闭全局快捷键",
    healthCheckGroup: "配置体检",
    healthCheckLabel: "检测所有配置是否可用",
    healthCheckDesc: "逐个探测各配置的 Base URL，标出失效原因；不会修改或删除任何配置。",
    healthCheckBtn: "开始检测",
    healthChecking: "检测中...",
    healthSummary: "共 {total} 项：{parts}",
    healthCountOk: "{n} 可用",
    healthCountWarn: "{n} 可疑",
    healthCountBad: "{n} 有问题",
    healthCountDead: "{n} 不可达",
    healthCountSkipped: "{n} 已跳过",
    healthLevelOk: "可用",
    healthLevelWarn: "可疑",
    healthLevelBad: "有问题",
    healthLevelDead: "不可达",
    healthLevelSkipped: "已跳过",
    healthFailed: "体检失败",
    balanceLabel: "余额",
    balanceCheck: "查询余额",
    balanceLoading: "查询中...",
    balanceUnsupported: "不支持",
    balanceUnsupportedHint: "该供应商暂不支持余额查询",
    balanceFailedShort: "查询失败",
    balanceUsedLabel: "已用",
    balanceQuotaLabel: "总额度",
    balanceGrantedLabel: "赠送",
    balanceToppedUpLabel: "充值",
    balanceUnlimitedHint: "该站点未设置额度上限，因此只显示已用金额",
    balanceUpdatedAt: "更新于 {time}",
    balanceRefreshed: "{name} 的余额：{balance}",
    balanceRefreshUnsupported: "{name}：该服务商不提供余额查询",
    balanceRefreshFailed: "{name} 的余额查询失败：{error}",
    copyManuallyTitle: "手动复制",
    copyManuallyHint: "浏览器不允许在这里复制。文字已选中，请按 Ctrl+C。",
    siteTokenTitle: "站点访问令牌",
    siteTokenHint: "填写中转站后台「个人设置」里生成的系统访问令牌，即可查询账户真实余额。这不是 sk- 开头的 API Key。",
    siteTokenValueLabel: "访问令牌",
    siteTokenUserIdLabel: "用户 ID（new-api 站点必填）",
    siteTokenUserIdHint: "纯数字，可在站点后台个人资料中查看。one-api 站点可留空。",
    siteTokenSave: "保存并查询",
    siteTokenDelete: "删除",
    siteTokenConfigure: "配置站点令牌以查询真实余额",
    siteTokenSaved: "已保存 {host} 的站点令牌",
    siteTokenDeleted: "已删除 {host} 的站点令牌",
    siteTokenEmpty: "请填写访问令牌",
    siteTokenFailedHint: "站点令牌查询失败：{error}",
    supportHintDefault: "打开使用说明、检查更新，或直接访问仓库。",
    supportHintUpdateAvailable: "发现新版本：当前版本 {currentVersion}，新版本 {latestVersion}，点击即可后台下载并自动安装。",
    updateCheckBtn: "检查更新",
    updateReleaseBtn: "安装更新 {version}",
    usageGuideKicker: "使用说明",
    usageGuideTitle: "Lumenhold 使用说明",
    usageGuideIntro: "Lumenhold 可集中管理 Claude Code、Codex、提示词、MCP 服务器、移动端控制、设置与备份。",
    usageGuideStep1Title: "Claude Code 配置",
    usageGuideStep1Desc: "添加或导入 API Key / Base URL 配置，可带 Key 验证接口连通性；切换后会同步系统环境变量、已支持编辑器和 ~/.claude/settings.json。",
    usageGuideStep2Title: "Codex 配置",
    usageGuideStep2Desc: "管理 Codex API Key、Base URL、模型、Provider 和写入方式，并同步 ~/.codex/config.toml 与 auth.json。",
    usageGuideStep3Title: "Codex Toolbox",
    usageGuideStep3Desc: "同步 Codex 会话，并绑定飞书/Lark、QQ、微信移动端控制。",
    usageGuideStep4Title: "技能、提示词与 MCP",
    usageGuideStep4Desc: "顶部工具栏可编辑 Claude 技能与命令、维护 CLAUDE.md 模板，并管理 ~/.claude.json 中的 MCP 服务器。",
    usageGuideStep5Title: "设置与备份",
    usageGuideStep5Desc: "设置语言、主题、托盘行为、开机启动、编辑器路径，支持配置导入导出、自动备份和回滚。",
    usageGuideStep6Title: "更新与生效提示",
    usageGuideStep6Desc: "首页可检查更新、打开下载站或仓库。切换配置后，请重启终端和编辑器让环境变量生效。",
    usageGuideClose: "关闭",
    usageGuideNever: "永不提醒",
    toastGuideDisabled: "已关闭使用说明提醒",
    checkingUpdates: "正在检查更新...",
    downloadingUpdate: "正在下载更新 {percent}%",
    installingUpdate: "正在安装更新...",
    toastUpdateAvailable: "发现新版本：当前版本 {currentVersion}，新版本 {latestVersion}",
    updatePillText: "发现新版本：当前版本 {currentVersion}，新版本 {latestVersion}",
    updatePillAction: "下载更新",
    toastUpdateDownloaded: "更新安装程序已启动，必要时 Lumenhold 会自动重启。",
    toastUpdatePackageSaved: "新版本的安装包已保存到 {filePath}，并已打开其所在文件夹。请在该文件夹中运行：sudo apt install ./{fileName}",
    toastUpdateFileSaved: "新版本已保存到 {filePath}，并已打开其所在文件夹。",
    toastReleaseOpened: "已打开下载页",
    toastRepoOpened: "已打开仓库地址",
    cliSessionsNavLabel: "会话",
    cliSessionsPageTitle: "会话",
    cliSessionsPageSubtitle: "浏览 Claude Code 与 Codex 的本机历史会话，一键在终端或应用中恢复。",
    cliSessionsRefresh: "刷新",
    cliSessionsSearchPlaceholder: "搜索标题、目录或会话 ID",
    cliSessionsFilterAll: "全部",
    cliSessionsLoading: "正在扫描本机会话…",
    cliSessionsCount: "共 {count} 个会话",
    cliSessionsEmptyTitle: "暂无历史会话",
    cliSessionsEmptyText: "使用 Claude Code 或 Codex 后，这里会列出可恢复的本机会话。",
    cliSessionsEmptyFilteredTitle: "没有匹配的会话",
    cliSessionsEmptyFilteredText: "换个关键词或来源筛选试试。",
    cliSessionsResume: "恢复会话",
    cliSessionsResumeOpened: "已在终端 / 应用中打开",
    cliSessionsResumeFailed: "恢复会话失败：{error}",
    cliSessionsLoadFailed: "会话加载失败：{error}",
    cliSessionsNoCwd: "未知目录",
    settingsGroupDataDir: "数据目录（多设备同步）",
    settingsDataDirLabel: "数据目录",
    settingsDataDirDesc: "可指向 OneDrive / Dropbox / 坚果云 / NAS 同步目录，在多台设备间共享配置。注意：API 密钥以本机密钥加密，其他设备无法读取，需在那台设备上重新填写。",
    settingsDataDirDefault: "默认",
    settingsDataDirCustom: "自定义",
    settingsDataDirPick: "选择目录…",
    settingsDataDirReset: "恢复默认",
    dataDirSwitchTitle: "数据目录已切换",
    dataDirSwitchSummary: "已复制 {copied} 项，跳过 {skipped} 项已存在文件。",
    dataDirRestartHint: "请重启应用使所有功能生效。",
    dataDirResetDone: "已恢复默认数据目录。",
    dataDirConfirmReset: "恢复默认数据目录？自定义目录中的文件不会被删除。",
    dataDirAlreadyDefault: "当前已是默认数据目录",
    dataDirGotIt: "知道了",
    deeplinkTitle: "通过链接导入",
    deeplinkWarning: "此配置来自外部链接，请确认链接来源可信后再导入。",
    deeplinkTargetApp: "目标应用",
    deeplinkFieldName: "名称",
    deeplinkFieldBaseUrl: "Base URL",
    deeplinkFieldApiKey: "API Key",
    deeplinkConfigPreview: "MCP 配置预览",
    deeplinkConfirm: "确认导入",
    deeplinkImporting: "导入中...",
    deeplinkInvalid: "链接解析失败：{message}",
    deeplinkFieldModel: "主模型",
    deeplinkFieldHaiku: "Haiku 模型",
    deeplinkFieldSonnet: "Sonnet 模型",
    deeplinkFieldOpus: "Opus 模型",
    deeplinkFieldHomepage: "主页",
    deeplinkConflictTitle: "检测到同名配置",
    deeplinkConflictBefore: "现有配置“",
    deeplinkConflictAfter: "”与导入名称相同。",
    deeplinkRenameBefore: "使用建议名称“",
    deeplinkRenameAfter: "”导入",
    deeplinkOverwrite: "覆盖现有配置（将替换其 Provider 设置）",
    codexPageSubtitle: "管理 Provider、模型、认证方式与本地运行文件。",
    claudeDesktopPageTitle: "Claude Desktop",
    claudeDesktopPageSubtitle: "通过独立的 3P Profile 使用第三方 API，支持 Gateway 与直连。",
    claudeDesktopSync: "立即同步",
    claudeDesktopImport: "从 Claude Code 导入",
    claudeDesktopAddProfile: "添加 Desktop 配置",
    claudeDesktopEditProfile: "编辑 Desktop 配置",
    claudeDesktopStatusTitle: "Claude Desktop 状态",
    claudeDesktopProfilesTitle: "Claude Desktop 配置列表",
    claudeDesktopGatewayHealthTitle: "Desktop Gateway 健康",
    claudeDesktopModeOfficial: "Official",
    claudeDesktopModeGateway: "Gateway",
    claudeDesktopModeDirect: "直连",
    claudeDesktopInstalled: "已检测到",
    claudeDesktopNotInstalled: "未检测到",
    claudeDesktopInstallStatus: "安装状态",
    claudeDesktopCurrentMode: "当前模式",
    claudeDesktopActiveProvider: "当前供应商",
    claudeDesktopGatewayStatus: "本地 Gateway",
    claudeDesktopProfilePath: "3P Profile",
    claudeDesktopGatewayRunning: "运行中",
    claudeDesktopGatewayStopped: "未运行",
    claudeDesktopGatewayNotRequired: "无需运行",
    claudeDesktopGatewayDependencyWarning: "Gateway 模式需要保持 Lumenhold 运行；切换后请完全退出并重启 Claude Desktop。",
    claudeDesktopFailoverCount: "故障转移次数",
    claudeDesktopFailoverBadge: "备用",
    claudeDesktopOfficialLogin: "认证方式",
    claudeDesktopOfficialLoginHint: "Claude 官方账号",
    claudeDesktopApiFormat: "API 格式",
    claudeDesktopDefaultModel: "默认模型",
    claudeDesktopModelHint: "Gateway：先点“获取模型”，填写未命中映射时使用的上游默认模型。Anthropic 透传保留原始请求体；OpenAI 转换按下方逐项映射替换。",
    claudeDesktopModelMappingHint: "手动添加 Claude Code 看到的模型与上游实际模型；仅 OpenAI 转换替换，Anthropic 透传完整保留原始请求体。",
    claudeDesktopSourceModelLabel: "Claude Code 模型",
    claudeDesktopTargetModelLabel: "上游实际模型",
    claudeDesktopAddMapping: "+ 添加模型映射",
    claudeDesktopRemoveMapping: "删除",
    claudeDesktopNoProfiles: "暂无 Claude Desktop 配置",
    claudeDesktopNoProfilesHint: "添加配置，或从 Claude Code 复制现有供应商。",
    claudeDesktopLoadFailed: "加载 Claude Desktop 失败：{error}",
    claudeDesktopGatewayHint: "Gateway 模式：Claude Desktop 连接本机 Lumenhold 网关，由网关转发到上游，可使用模型映射与故障转移。",
    claudeDesktopDirectHint: "直连模式：Claude Desktop 直接连接兼容 Anthropic 的上游地址，不经过本机网关。",
    claudeDesktopModelRequired: "请至少填写一个默认模型或一条完整的模型映射。",
    claudeDesktopAdded: "Claude Desktop 配置已添加",
    claudeDesktopUpdated: "Claude Desktop 配置已更新",
    claudeDesktopDeleted: "Claude Desktop 配置已删除",
    claudeDesktopDeleteConfirm: "删除 Claude Desktop 配置「{name}」？",
    claudeDesktopImportConfirm: "把当前全部 Claude Code 供应商复制到独立的 Claude Desktop 列表？",
    claudeDesktopImported: "已导入 {count} 个 Claude Desktop 配置",
    claudeDesktopRestartRequired: "请完全退出并重启 Claude Desktop 使配置生效。",
    claudeDesktopBreakerReset: "Desktop Gateway 熔断状态已重置",
    claudeDesktopFetchModels: "获取模型",
    claudeDesktopFetchingModels: "正在获取模型...",
    claudeDesktopModelsFetched: "已获取 {count} 个模型",
    claudeDesktopModelsFetchFailed: "获取模型失败：{error}",
    navSectionWorkspace: "工作台",
    navSectionToolbox: "工具箱",
    navAddProvider: "添加配置",
    navSettings: "设置",
    claudePageSubtitle: "管理系统环境变量与 Claude 设置同步状态。",
    claudePageAddBtnText: "添加 Claude 配置",
    geminiPageSubtitle: "管理 Gemini CLI 的 API Key、自定义网关与默认模型。",
    grokPageSubtitle: "管理 Grok CLI 配置与模型切换。",
    geminiEditConfig: "编辑 Gemini 配置",
    geminiModelLabel: "模型",
    geminiNamePlaceholder: "例如：公司 Gemini 网关",
    geminiBaseUrlPlaceholder: "留空使用官方地址 https://generativelanguage.googleapis.com",
    geminiModelPlaceholder: "例如：gemini-2.5-pro",
    claudeDesktopNamePlaceholder: "例如：公司 Gateway",
    claudeDesktopModelPlaceholder: "未命中映射时使用",
    geminiPageAddBtnText: "添加 Gemini 配置",
    universalPageTitle: "添加统一供应商",
    universalPageSubtitle: "一次配置 API 网关，并同步到选中的应用。",
    universalPresetHeading: "供应商预设",
    universalPresetDesc: "统一供应商从 NewAPI 或自定义网关开始。",
    universalPresetNewapiDesc: "多协议统一 API 网关",
    universalPresetCustom: "自定义网关",
    universalPresetCustomDesc: "手动配置兼容服务",
    universalConnHeading: "连接信息",
    universalConnDesc: "所有选中的应用共用这组地址和密钥。",
    universalProviderNameLabel: "供应商名称",
    skillsGithubResults: "正在显示 GitHub 搜索结果",
    skillsBackToCatalog: "返回目录",
    universalBaseUrlLabel: "Base URL",
    universalAppsHeading: "启用的应用",
    universalAppsDesc: "保存后会生成对应配置，并在左侧显示栏目。",
    universalParamsHeading: "应用参数",
    universalParamsDesc: "按应用设置协议与默认模型；验证连接后模型输入框支持自动补全，留空时由对应客户端决定。",
    universalClaudeTarget: "写入 ~/.claude/settings.json 与系统环境变量",
    universalCodexTarget: "写入 ~/.codex/config.toml 的 wire_api 字段",
    universalGrokTarget: "写入 ~/.grok/config.toml 的 api_backend 字段",
    universalGeminiTarget: "Generative Language · 写入 GOOGLE_GEMINI_BASE_URL",
    universalApiFormatLabel: "API 格式",
    universalDefaultModelLabel: "默认模型",
    universalWireApiLabel: "上游协议",
    toolboxPageSubtitle: "同步 Codex 会话，并配置手机端远程控制。",
    toolboxSyncStatusHeading: "同步状态",
    developerToolsSubtitle: "管理 Claude Code 的技能、提示词与 MCP 服务器。",
    developerToolSkills: "技能",
    developerToolPrompts: "提示词",
    developerToolMcp: "MCP 服务器",
    settingsPageSubtitle: "管理应用偏好、路径、备份与帮助入口。",
    settingsLangLabel: "语言",
    settingsLangDesc: "选择界面显示语言",
    settingsThemeLabel: "外观",
    settingsThemeDesc: "选择浅色或深色主题",
    settingsThemeLightBtn: "浅色",
    settingsThemeDarkBtn: "深色",
    settingsGuideTitle: "使用说明",
    settingsGuideDesc: "查看安全切换与配置指南",
    settingsUpdateTitle: "检查更新",
    settingsDownloadTitle: "下载网站",
    settingsDownloadDesc: "打开版本下载页面",
    settingsGithubTitle: "GitHub 仓库",
    settingsGithubDesc: "查看源码与问题反馈",
    universalPresetNewapiName: "NewAPI",
    universalPresetCustomHint: "使用同一组 Base URL 和 API Key 同步到多个应用",
    universalSyncTargets: "将同步到 {apps}",
    universalNoAppSelected: "请至少启用一个应用",
    universalAutoV1Hint: "保存时地址自动补全 /v1 后缀",
    claudeBaseUrlV1Warning: "Claude Code 会自行在地址后追加 /v1/messages：以 /v1 结尾时将请求 …/v1/v1/messages，网关会返回 404。",
    claudeBaseUrlDropV1: "去掉 /v1",
    showKey: "显示",
    showApiKey: "显示 API Key",
    hideApiKey: "隐藏 API Key",
    pasteApiKey: "粘贴 API Key",
    clipboardReadFailed: "无法读取剪贴板",
    universalTestConn: "验证连接",
    resetBtn: "重置",
    universalSubmit: "添加并同步",
    geminiProfilesTitle: "Gemini 配置列表",
    settingsLangZhBtn: "中文",
    settingsLangEnBtn: "English",
    hideKey: "隐藏",
  },
};

// Elements whose texts, placeholders or tooltips follow the language, in the
// order they are filled: [id, key (default: the id) or [zh, en], property].
const ELEMENT_TEXTS = [
  ['appTitle'],
  ['appSubtitle'],
  ['profilesSectionTitle', ["Claude 配置列表", "Claude Profiles"]],
  ['profileNameLabel', 'nameLabel'],
  ['profileApiKeyLabel', 'tokenLabel'],
  ['profileBaseUrlLabel', 'urlLabel'],
  ['cancelBtn', 'cancel'],
  ['submitBtn', 'save'],
  ['switchPanelTitle', 'switchingTo'],
  ['switchStep1Text', 'stepSystem'],
  ['switchStep2Text', 'stepEditors'],
  ['switchStep3Text', 'stepClaude'],
  ['switchCancelBtn', 'cancelSwitch'],
  ['switchStepLabel', 'preparing'],
  ['claudeSyncBtn', 'syncNow'],
  ['claudePageImportBtn', 'importBtn'],
  ['claudeDesktopPageTitle'],
  ['claudeDesktopPageSubtitle'],
  ['claudeDesktopSyncBtn', 'claudeDesktopSync'],
  ['claudeDesktopImportBtn', 'claudeDesktopImport'],
  ['claudeDesktopAddBtn', 'claudeDesktopAddProfile'],
  ['claudeDesktopStatusTitle'],
  ['claudeDesktopProfilesTitle'],
  ['claudeDesktopGatewayHealthTitle'],
  ['claudeDesktopDependencyWarningText', 'claudeDesktopGatewayDependencyWarning'],
  ['claudeDesktopProfileNameLabel', ["配置名称", "Profile Name"]],
  ['claudeDesktopProfileConnectionModeLabel', ["连接模式", "Connection Mode"]],
  ['claudeDesktopProfileApiFormatLabel', 'claudeDesktopApiFormat'],
  ['claudeDesktopProfileBaseUrlLabel', ["Base URL", "Base URL"]],
  ['claudeDesktopProfileApiKeyLabel', ["API Key", "API Key"]],
  ['claudeDesktopProfileModelIdLabel', 'claudeDesktopDefaultModel'],
  ['claudeDesktopProfileModelHint', 'claudeDesktopModelHint'],
  ['claudeDesktopProfileModelMappingTitle', ["模型映射", "Model Mapping"]],
  ['claudeDesktopProfileModelMappingHint', 'claudeDesktopModelMappingHint'],
  ['claudeDesktopProfileSourceModelLabel', 'claudeDesktopSourceModelLabel'],
  ['claudeDesktopProfileTargetModelLabel', 'claudeDesktopTargetModelLabel'],
  ['claudeDesktopProfileAddMappingBtn', 'claudeDesktopAddMapping'],
  ['claudeDesktopProfileProxyFailoverText', ["加入 Desktop Gateway 故障转移池", "Join Desktop Gateway failover pool"]],
  ['claudeDesktopProfileCancel', 'cancel'],
  ['claudeDesktopProfileSubmit', 'save'],
  { select: 'claudeDesktopProfileConnectionMode', min: 2, options: [['Gateway（推荐）', 'Gateway (Recommended)'], ['直连 Anthropic', 'Direct Anthropic']] },
  ['usageGuideKicker'],
  ['usageGuideTitle'],
  ['usageGuideIntro'],
  ['usageGuideStep1Title'],
  ['usageGuideStep1Desc'],
  ['usageGuideStep2Title'],
  ['usageGuideStep2Desc'],
  ['usageGuideStep3Title'],
  ['usageGuideStep3Desc'],
  ['usageGuideStep4Title'],
  ['usageGuideStep4Desc'],
  ['usageGuideStep5Title'],
  ['usageGuideStep5Desc'],
  ['usageGuideStep6Title'],
  ['usageGuideStep6Desc'],
  ['usageGuideCloseBtn', 'usageGuideClose'],
  ['usageGuideNeverBtn', 'usageGuideNever'],
  ['profileName', 'placeholderName', 'placeholder'],
  ['profileApiKey', 'placeholderApiKey', 'placeholder'],
  ['profileBaseUrl', 'placeholderBaseUrl', 'placeholder'],
  ['profileModelIdLabel', 'modelIdLabel'],
  ['profileModelId', 'placeholderModelId', 'placeholder'],
  ['profileModelIdHint', 'modelIdHint'],
  ['profileModelMappingSummary', 'modelMappingTitle'],
  ['profileModelMappingHint', 'modelMappingHint'],
  ['profileSonnetModelLabel', 'sonnetModelLabel'],
  ['profileOpusModelLabel', 'opusModelLabel'],
  ['profileHaikuModelLabel', 'haikuModelLabel'],
  ['profilePresetLabel', 'providerPresetLabel'],
  ['profilePresetHint', 'claudePresetHintDefault'],
  ['profileApiFormatLabel', 'claudeApiFormatLabel'],
  { select: 'profileApiFormat', min: 2, options: ['claudeApiFormatOptionAnthropic', 'claudeApiFormatOptionOpenAiChat'] },
  ['profileProxyFailoverText', 'proxyFailoverLabel'],
  ['profileProxyFailoverHint', 'proxyFailoverHint'],
  ['profileProxyTakeoverText', 'proxyTakeoverLabel'],
  ['profileProxyTakeoverHint', 'proxyTakeoverHint'],
  ['proxyHealthSectionTitle', 'proxyHealthTitle'],
  ['proxyHealthResetBtn', 'proxyHealthResetBreaker'],
  ['codexProfilesSectionTitle', 'codexProfilesTitle'],
  ['codexAccountLoginBtn', ["账号登录", "Account login"]],
  ['codexSyncBtn', 'syncNow'],
  ['codexPageImportBtn', 'importBtn'],
  ['codexPresetLabel', 'providerPresetLabel'],
  ['codexWireApiLabel'],
  ['codexWireApiHint'],
  { select: 'codexWireApi', min: 2, options: [['OpenAI Responses（官方 / 兼容网关）', 'OpenAI Responses (official / compatible gateways)'], ['OpenAI Chat Completions（旧网关 / 本地转换）', 'OpenAI Chat Completions (legacy gateways / local translation)']] },
  ['codexAdvancedTitle'],
  ['codexBaseUrl', ['留空使用官方地址 https://api.openai.com/v1', 'Leave empty for official https://api.openai.com/v1'], 'placeholder'],
  ['codexNameLabel'],
  ['codexApiKeyLabel'],
  ['codexBaseUrlLabel'],
  ['codexModelLabel'],
  ['codexModel', ['例如：gpt-5.5', 'e.g. gpt-5.5'], 'placeholder'],
  ['codexProviderLabel'],
  ['codexImageSectionTitle'],
  ['codexImageSectionHint'],
  ['codexImageApiKeyLabel'],
  ['codexImageBaseUrlLabel'],
  ['codexAuthModeLabel'],
  ['codexAuthModeDefaultTitle'],
  ['codexAuthModeDefaultHint'],
  ['codexAuthModeOfficialTitle'],
  ['codexAuthModeOfficialHint'],
  ['codexOfficialConfigLabel'],
  ['codexCopyOfficialConfigBtn', 'copy'],
  ['codexCancelBtn', 'cancel'],
  ['codexSubmitBtn', 'save'],
  ['grokProfilesSectionTitle', 'grokProfilesTitle'],
  ['grokPresetLabel'],
  ['grokNameLabel'],
  ['grokApiKeyLabel'],
  ['grokBaseUrlLabel'],
  ['grokModelLabel'],
  ['grokModelHint'],
  ['grokApiBackendLabel'],
  ['grokApiBackendHint'],
  ['grokCancelBtn', 'cancel'],
  ['grokSubmitBtn', 'save'],
  ['grokPageAddBtn', 'grokAddConfig'],
  ['grokRefreshBtn', ["立即同步", "Sync now"]],
  ['grokPageImportBtn', 'grokImportCurrent'],
  ['grokProfileName', 'placeholderName', 'placeholder'],
  ['grokApiKey', ["xai-...", "xai-..."], 'placeholder'],
  ['grokBaseUrl', ['留空使用官方地址 https://api.x.ai/v1', 'Leave empty for official https://api.x.ai/v1'], 'placeholder'],
  ['grokModel', ['例如：grok-4', 'e.g. grok-4'], 'placeholder'],
  ['opencodePageTitle', 'opencodePageTab'],
  ['opencodePageSubtitle'],
  ['opencodeProfilesSectionTitle', 'opencodeProfilesTitle'],
  ['opencodePresetLabel'],
  ['opencodeNameLabel'],
  ['opencodeProviderLabel'],
  ['opencodeProviderHint'],
  ['opencodeApiKeyLabel'],
  ['opencodeBaseUrlLabel'],
  ['opencodeModelLabel'],
  ['opencodeModelHint'],
  ['opencodeCancelBtn', 'cancel'],
  ['opencodeSubmitBtn', 'save'],
  ['opencodePageAddBtn', 'opencodeAddConfig'],
  ['opencodeRefreshBtn', ["立即同步", "Sync now"]],
  ['opencodePageImportBtn', 'opencodeImportCurrent'],
  ['opencodeProfileName', 'placeholderName', 'placeholder'],
  ['opencodeProviderId', ["anthropic", "anthropic"], 'placeholder'],
  ['opencodeApiKey', ["sk-...", "sk-..."], 'placeholder'],
  ['opencodeBaseUrl', 'opencodeBaseUrlPlaceholder', 'placeholder'],
  ['opencodeModel', ['例如：claude-sonnet-5', 'e.g. claude-sonnet-5'], 'placeholder'],
  ['toolboxTabSession'],
  ['toolboxTabRemote'],
  ['toolboxSessionHint'],
  ['sessionPageSyncBtn', 'toolboxSyncNow'],
  ['toolboxSyncedThreadsTitle'],
  ['toolboxSessionSafeNote'],
  ['toolboxSessionSearchInput', 'toolboxSessionSearchPlaceholder', 'placeholder'],
  ['toolboxSessionTrashTitle'],
  ['toolboxSessionTrashHint'],
  ['toolboxSessionTrashCloseBtn', 'toolboxSessionTrashClose'],
  ['toolboxSessionRestoreBtn', 'toolboxSessionRestoreSelected'],
  ['toolboxRemoteHint'],
  ['toolboxMobileAppLabel'],
  ['toolboxMobileThreadLabel'],
  ['toolboxRemoteStartBtn', 'toolboxRemoteStart'],
  ['toolboxRemoteStopBtn', 'toolboxRemoteStop'],
  ['skillsBtn', 'skillsManage', 'title'],
  ['promptsBtn', 'promptsManage', 'title'],
  ['mcpBtn', 'mcpManage', 'title'],
  ['addSkillBtn', 'addSkill'],
  ['skillNameLabel2', 'skillName'],
  ['skillContentLabel', 'skillContent'],
  ['skillNameInput', 'skillNamePlaceholder', 'placeholder'],
  ['skillCancelBtn', 'cancel'],
  ['skillSaveBtn', 'save'],
  ['promptsPath', 'promptsPathLabel'],
  ['promptSaveBtn', 'save'],
  ['mcpTabInstalled'],
  ['mcpTabPresets'],
  ['mcpPresetSearch', 'mcpSearchPlaceholder', 'placeholder'],
  ['mcpPresetLoadingText', 'mcpSearchLoading'],
  ['mcpIntro'],
  ['mcpPath', 'mcpPathLabel'],
  ['addMcpBtn', 'addMcp'],
  ['mcpNameLabel2', 'mcpName'],
  ['mcpConfigLabel', 'mcpConfig'],
  ['mcpAppsLabel'],
  ['mcpNameInput', 'mcpNamePlaceholder', 'placeholder'],
  ['mcpNameHint'],
  ['mcpModeFormBtn', 'mcpModeForm'],
  ['mcpModeJsonBtn', 'mcpModeJson'],
  ['mcpTransportLabel'],
  ['mcpTransportHint'],
  ['mcpCommandLabel'],
  ['mcpArgsLabel'],
  ['mcpEnvLabel'],
  ['mcpUrlLabel'],
  ['mcpHeadersLabel'],
  { select: 'mcpTransport', min: 3, options: ['mcpTransportStdio', 'mcpTransportHttp', 'mcpTransportSse'] },
  ['mcpCancelBtn', 'cancel'],
  ['mcpSaveBtn', 'save'],
  ['skillsTabInstalled'],
  ['skillsTabDiscover'],
  ['installZipBtn', 'installFromZip'],
  ['zipInstallTitle'],
  ['zipInstallAppsLabel', 'zipInstallTargets'],
  ['zipInstallCancel', 'cancel'],
  ['zipInstallConfirm', 'zipInstallConfirmBtn'],
  ['discoverSearch', 'discoverSearchPlaceholder', 'placeholder'],
  ['discoverLoadingText', 'discoverLoading'],
  ['manageReposBtn', 'manageRepos'],
  ['repoManagerTitle'],
  ['addRepoLabel'],
  ['repoUrlInput', 'addRepoPlaceholder', 'placeholder'],
  ['searchGithubSkillsBtnText', 'skillsSearchGithub'],
  ['discoverGithubBannerText', 'skillsGithubResults'],
  ['backToCatalogBtnText', 'skillsBackToCatalog'],
  ['promptTabPresets'],
  ['promptTabEditor'],
  ['promptTabTemplates'],
  ['addPromptPresetBtn', 'presetNew'],
  ['promptPresetNameLabel', 'presetName'],
  ['promptPresetNameInput', 'presetNamePlaceholder', 'placeholder'],
  ['promptPresetAppsLabel', 'presetApps'],
  ['promptPresetContentLabel', 'presetContent'],
  ['promptPresetContentInput', 'presetContentPlaceholder', 'placeholder'],
  ['promptPresetSaveBtn', 'save'],
  { select: 'promptInsertSelect', min: 1, options: ['insertSnippet'] },
  { select: 'discoverRepoFilter', min: 1, options: ['allRepos'] },
  { select: 'discoverStatusFilter', min: 3, options: ['filterAll', 'filterInstalled', 'filterNotInstalled'] },
  ['settingsGroupGeneral'],
  ['settingsGroupPaths'],
  ['settingsGroupBackup'],
  ['settingsAutoStartLabel', 'settingsAutoStart'],
  ['settingsAutoStartDesc'],
  ['settingsMinTrayLabel', 'settingsMinTray'],
  ['settingsMinTrayDesc'],
  ['settingsConfigDirLabel', 'settingsConfigDir'],
  ['settingsClaudePathLabel', 'settingsClaudePath'],
  ['settingsCodexPathLabel', 'settingsCodexPath'],
  ['settingsLogsLabel', 'settingsLogs'],
  ['settingsLogsValue', 'settingsLogsDesc'],
  ['settingsOpenConfigDir', 'settingsOpen'],
  ['settingsOpenClaudeDir', 'settingsOpen'],
  ['settingsOpenCodexDir', 'settingsOpen'],
  ['settingsOpenLogsDir', 'settingsOpen'],
  ['settingsOpenBackupsBtn', 'settingsOpen'],
  { selector: '[data-settings-copy-path]', key: 'settingsCopyPath', kind: 'label' },
  ['settingsManualBackupLabel', 'settingsManualBackup'],
  ['settingsManualBackupDesc'],
  ['settingsExportBtn', 'settingsExport'],
  ['settingsImportBtn', 'settingsImport'],
  ['settingsAutoBackupLabel', 'settingsAutoBackup'],
  ['settingsAutoBackupDesc'],
  ['settingsViewBackupsBtn', 'settingsViewBackups'],
  ['settingsSilentStartLabel', 'settingsSilentStart'],
  ['settingsSilentStartDesc'],
  ['settingsHotkeyLabel', 'settingsHotkey'],
  ['settingsHotkeyDesc'],
  ['settingsHotkeyClear'],
  ['settingsHotkeyInput', 'settingsHotkeyPlaceholder', 'placeholder'],
  ['settingsGroupHealth', 'healthCheckGroup'],
  ['settingsHealthLabel', 'healthCheckLabel'],
  ['settingsHealthDesc', 'healthCheckDesc'],
  ['settingsHealthCheckBtn', 'healthCheckBtn'],
  ['settingsGroupDataDir'],
  ['settingsDataDirLabel'],
  ['settingsDataDirDesc'],
  ['settingsDataDirPickBtn', 'settingsDataDirPick'],
  ['settingsDataDirResetBtn', 'settingsDataDirReset'],
  ['deeplinkTitle'],
  ['deeplinkWarning'],
  ['deeplinkAppLabel', 'deeplinkTargetApp'],
  ['deeplinkNameLabel', 'deeplinkFieldName'],
  ['deeplinkBaseUrlLabel', 'deeplinkFieldBaseUrl'],
  ['deeplinkApiKeyLabel', 'deeplinkFieldApiKey'],
  ['deeplinkConfigLabel', 'deeplinkConfigPreview'],
  ['deeplinkCancel', 'cancel'],
  ['deeplinkConfirm'],
  ['siteTokenTitle'],
  ['siteTokenHint'],
  ['siteTokenValueLabel'],
  ['siteTokenUserIdLabel'],
  ['siteTokenUserIdHint'],
  ['siteTokenCancel', 'cancel'],
  ['siteTokenSave'],
  ['siteTokenDelete'],
];

// ---- page-wide state ----

const LANG_KEY = 'lumenhold.lang';
const LANG_USER_SET_KEY = 'lumenhold.lang.userSet';
const THEME_KEY = 'lumenhold.theme';
const DEFAULT_PAGE = 'add-provider';
const LOAD_TIMEOUT_MS = 8000;
const TOOLBOX_LOAD_TIMEOUT_MS = 10000;
const FORCE_REVEAL_MS = 1200;
const SPLASH_REMOVE_MS = 400;
const STARTUP_DIALOGS_DELAY_MS = 250;
const TOAST_FADE_MS = 3200;
const TOAST_REMOVE_MS = 300;

let activeConsolePage = DEFAULT_PAGE;
let appSettings = null;
// Whether this page's origin holds a language or theme of its own; when it
// does not (a new serve-host port, a fresh web view), the program's saved
// settings decide at start.
let pageHasLanguage = Boolean(storageGet(LANG_USER_SET_KEY));
let pageHasTheme = ['dark', 'light'].includes(storageGet(THEME_KEY));
let appearanceAdopted = false;
let currentLang = readInitialLanguage();
let currentTheme = readInitialTheme();
let appDialogResolver = null;
let uiRevealed = false;
// Set once every start-up load has answered or timed out and the start page
// is drawn with their data (the page may be revealed before, at FORCE_REVEAL_MS).
let startupLoadsDone = false;
let forceRevealTimer = null;
let deepLinkListenerBound = false;

// Data of the start-up loads that belong to no page script; each profile
// page keeps its own list and status.
let codexToolbox = null;
// Status pushes received; a refresh whose call began before one drops its answer.
let codexToolboxPushes = 0;
let siteTokens = [];
let isSwitchingProfile = false;

// Every hook the shell and the page scripts call on a page, by page. A page
// script registers exactly these through LumenholdPages.define; a tool page
// (pages/tool-page.js) offers the hooks it registered.
const PAGE_HOOKS = {
  providers: ['bind', 'language'],
  settings: ['bind', 'enter', 'language'],
  'add-provider': ['bind', 'enter', 'render', 'rerender'],
  ...Object.fromEntries(toolPageKeys().map((key) => [key, LumenholdPages.hooksOf(key)])),
  toolbox: ['enter', 'leave', 'switchTab', 'render', 'renderSummary'],
  'toolbox-remote': ['listen', 'mount', 'render', 'renderTimeline', 'language'],
  usage: ['enter', 'language', 'rerender'],
  'cli-sessions': ['enter', 'language', 'rerender'],
  'developer-tools': ['open', 'language'],
  skills: ['bind', 'enter', 'language'],
  prompts: ['bind', 'enter'],
  mcp: ['bind', 'enter', 'language'],
  balance: ['rowHtml', 'queueStale', 'query', 'openTokenDialog'],
  deeplink: ['bind', 'openImportDialog'],
  updates: ['renderButton', 'checkOnStartup', 'showStartupDialogs'],
};

// The page scripts whose controls are wired once at start-up, in this order.
const PAGE_BIND_ORDER = ['providers', 'settings', ...toolPageKeys(), 'add-provider', 'skills', 'prompts', 'mcp', 'deeplink'];

function pageDeclares(page, name) {
  return Object.prototype.hasOwnProperty.call(PAGE_HOOKS, page) && PAGE_HOOKS[page].includes(name);
}

// Calls a registered page hook. Asking for a hook that is not in the table
// is a fault of the caller and says so on the console.
function callPageHook(page, name, ...args) {
  if (!pageDeclares(page, name)) {
    console.error('unknown page hook: ' + page + '.' + name);
    return undefined;
  }
  const fn = LumenholdPages.hook(page, name);
  return fn ? fn(...args) : undefined;
}

function storageGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function storageSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (_) {
    // Storage may be unavailable; the preference then lasts for this page only.
  }
}

// ---- shared page functions ----

function $(id) {
  return document.getElementById(id);
}

function setText(id, value) {
  const el = $(id);
  if (el) el.textContent = value;
}

function on(id, eventName, handler) {
  const el = $(id);
  if (el) el.addEventListener(eventName, handler);
  return el;
}

// Focuses a dialog's first field once it has opened, unless the dialog is
// gone or the user is already typing somewhere inside it.
function focusWhenOpen(overlay, target, delayMs = 20) {
  setTimeout(() => {
    if (!overlay || !target || !overlay.classList.contains('open')) return;
    const active = document.activeElement;
    if (active && active !== target && overlay.contains(active) && /^(INPUT|TEXTAREA|SELECT)$/.test(active.tagName)) return;
    target.focus();
  }, delayMs);
}

function setField(id, value) {
  const el = $(id);
  if (el) el.value = value === undefined || value === null ? '' : String(value);
}

// A name as toasts and headings show it: past `max` characters it is cut
// with an ellipsis (the whole name stays in the element's title).
const SHORT_NAME_MAX = 60;
// A card's heading is narrower.
const CARD_NAME_MAX = 48;
// A toast longer than this is cut; the whole text is its title.
const TOAST_TEXT_MAX = 300;
function shortName(name, max = SHORT_NAME_MAX) {
  const chars = Array.from(String(name === undefined || name === null ? '' : name));
  return chars.length > max ? chars.slice(0, max - 1).join('') + '…' : chars.join('');
}

// Copies `text`; false when the browser refuses the clipboard (a page
// without focus or permission) and the older copy command too.
async function copyText(text) {
  const value = String(text === undefined || text === null ? '' : text);
  try {
    await navigator.clipboard.writeText(value);
    return true;
  } catch (error) {
    console.warn('copy to clipboard failed:', sanitizeForLog(error));
  }
  const area = document.createElement('textarea');
  area.value = value;
  area.setAttribute('readonly', '');
  area.style.cssText = 'position:fixed;top:0;left:0;opacity:0;';
  document.body.appendChild(area);
  try {
    area.select();
    return document.execCommand('copy');
  } catch (_) {
    return false;
  } finally {
    area.remove();
  }
}

// Where nothing could be copied, the text is shown selected for a copy by hand.
async function showTextToCopy(text) {
  const shown = appPrompt(t('copyManuallyHint'), String(text), { title: t('copyManuallyTitle'), confirmText: t('close'),
    cancelText: t('cancel') });
  setTimeout(() => { const input = $('appDialogInput'); if (input) input.select(); }, 60);
  await shown;
}

// Copies `text` and says so, or shows it for a copy by hand.
async function copyTextWithNotice(text) {
  if (await copyText(text)) {
    showToast(t('toastCopied'), 'success');
    return true;
  }
  await showTextToCopy(text);
  return false;
}

function esc(text) {
  return String(text === undefined || text === null ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function setButtonBusy(button, busy, label) {
  if (!button) return;
  if (busy) {
    if (button.dataset.originalText === undefined) button.dataset.originalText = button.textContent;
    button.disabled = true;
    button.classList.add('is-busy');
    const shown = label === undefined || label === null ? button.dataset.originalText : label;
    button.innerHTML = '<span class="inline-spinner" aria-hidden="true"></span><span>' + esc(shown) + '</span>';
    return;
  }
  button.disabled = false;
  button.classList.remove('is-busy');
  if (button.dataset.originalText !== undefined) {
    button.textContent = button.dataset.originalText;
    delete button.dataset.originalText;
  }
}

const PRODUCT_ICONS = {
  anthropic: { src: 'anthropic-color.svg', small: false },
  codex: { src: 'OpenAI-black-monoblossom.svg', small: false },
  grok: { src: 'grok-color.svg', small: true },
  gemini: { src: 'gemini-color.svg', small: true },
  opencode: { src: 'icon-opencode.svg', small: true },
};

function productIcon(kind) {
  const icon = Object.prototype.hasOwnProperty.call(PRODUCT_ICONS, kind) ? PRODUCT_ICONS[kind] : null;
  if (!icon) return '';
  const size = icon.small ? ' width="16" height="16"' : '';
  return '<span class="product-icon product-icon-' + esc(kind) + '" aria-hidden="true">' +
    '<img src="' + icon.src + '" alt=""' + size + '></span>';
}

// The page's small line icons, drawn in the current colour; symbols that
// fonts lack (emoji and rare signs) are never used as icons.
const LINE_ICONS = {
  document: '<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8l-5-5Z"/><path d="M14 3v5h5M9 13h6M9 17h4"/>',
  key: '<circle cx="8" cy="15" r="4"/><path d="m10.8 12.2 8.7-8.7M16.5 6.5l2.5 2.5M14 9l2 2"/>',
  copy: '<rect x="8.5" y="8.5" width="11" height="11" rx="2.5"/><path d="M15.5 8.5V6.5a2 2 0 0 0-2-2h-7a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h2"/>',
  check: '<path d="m5 12.5 4.5 4.5L19 7.5"/>',
};

function lineIcon(name) {
  return '<svg class="line-icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" ' +
    'stroke-linejoin="round" aria-hidden="true">' + (LINE_ICONS[name] || '') + '</svg>';
}

function emptyStateIconHtml() {
  return '<div class="empty-state-icon">' + lineIcon('document') + '</div>';
}

function maskKey(key) {
  const text = key === undefined || key === null ? '' : String(key);
  if (!text) return '--';
  if (text.length < 12) return '****';
  return text.slice(0, 6) + '****' + text.slice(-4);
}

function truncUrl(url, max = 40) {
  const text = url === undefined || url === null ? '' : String(url);
  if (!text) return '--';
  return text.length > max ? text.slice(0, max) + '...' : text;
}

function setNavDot(id, tone) {
  const el = $(id);
  if (el) el.className = tone ? 'nav-state-dot ' + tone : 'nav-state-dot';
}

function delegationMark(flag) {
  return 'bound' + String(flag).charAt(0).toUpperCase() + String(flag).slice(1);
}

function bindDelegatedActions(container, flag, dispatch) {
  if (!container) return;
  const mark = delegationMark(flag);
  if (container.dataset[mark] === '1') return;
  container.dataset[mark] = '1';
  container.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-action]') : null;
    if (!target || !container.contains(target)) return;
    const action = target.getAttribute('data-action');
    if (!action) return;
    dispatch(action, target, event);
  });
}

function bindDelegatedCopyButtons(container, flag) {
  if (!container) return;
  const mark = delegationMark(flag);
  if (container.dataset[mark] === '1') return;
  container.dataset[mark] = '1';
  container.addEventListener('click', async (event) => {
    const button = event.target instanceof Element ? event.target.closest('.copy-btn') : null;
    if (!button || !container.contains(button)) return;
    event.stopPropagation();
    const text = button.getAttribute('data-copy') || '';
    if (!text) return;
    await copyTextWithNotice(text);
  });
}

function withTimeout(task, ms, label) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error((label || 'task') + ' timeout after ' + ms + 'ms'));
    }, ms);
    Promise.resolve(typeof task === 'function' ? task() : task).then(
      (value) => { clearTimeout(timer); resolve(value); },
      (error) => { clearTimeout(timer); reject(error); },
    );
  });
}

async function safeLoad(label, load, ms = LOAD_TIMEOUT_MS) {
  try {
    await withTimeout(() => load(), ms, label);
  } catch (error) {
    console.warn('[init] ' + label + ' failed:', sanitizeForLog(error));
  }
}

// ---- masking credentials before anything reaches the console ----

const LOG_SECRET_WORDS = 'access_key|ticket|token|secret|authorization|app_secret|bot_token|api_key|api-key|apikey';
const LOG_QUERY_SECRET = new RegExp('([?&](?:' + LOG_SECRET_WORDS + ')=)[^&#\\s]*', 'gi');
const LOG_WORD_SECRET = new RegExp('\\b(' + LOG_SECRET_WORDS + ')\\b["\']?\\s*[=:]\\s*["\']?[^\\s,&;\\]}"\']+', 'gi');
const LOG_SECRET_KEYS = new Set(['appSecret', 'app_secret', 'botToken', 'bot_token', 'apiKey', 'api_key', 'accessKey', 'ticket', 'authorization']);

function sanitizeLogText(text) {
  return String(text)
    .replace(LOG_QUERY_SECRET, '$1***')
    .replace(LOG_WORD_SECRET, '$1=***');
}

function sanitizeForLog(value, seen) {
  if (typeof value === 'string') return sanitizeLogText(value);
  if (value instanceof Error) {
    return { name: value.name, message: sanitizeLogText(value.message) };
  }
  if (value === null || typeof value !== 'object') return value;
  // A payload that refers to itself is cut at the repeat instead of recursing forever.
  const visited = seen || new WeakSet();
  if (visited.has(value)) return '[circular]';
  visited.add(value);
  if (Array.isArray(value)) return value.map((item) => sanitizeForLog(item, visited));
  const copy = {};
  Object.keys(value).forEach((key) => {
    const item = value[key];
    if (LOG_SECRET_KEYS.has(key) && typeof item === 'string' && item !== '') copy[key] = '***';
    else copy[key] = sanitizeForLog(item, visited);
  });
  return copy;
}

function mobileDebugContext(payload, error) {
  const context = {
    selectedMobileChannel: typeof selectedMobileChannel === 'undefined' ? undefined : selectedMobileChannel,
    selectedCodexThreadId: typeof selectedCodexThreadId === 'undefined' ? undefined : selectedCodexThreadId,
  };
  if (error !== undefined) context.error = error;
  if (payload && typeof payload === 'object') Object.assign(context, payload);
  return sanitizeForLog(context);
}

function mobileDebug(label, payload) {
  console.log('[mobile-control] ' + label, mobileDebugContext(payload));
}

function mobileDebugError(label, error, payload) {
  console.error('[mobile-control] ' + label, mobileDebugContext(payload, error));
}

// ---- program settings held by the page ----

// The settings answer also carries what the page must hear of the settings,
// skill-repository and site-token files (a damaged file, the copy kept aside):
// shown once, never kept with the settings or saved back.
function takeFileNotices(settings) {
  if (!settings || typeof settings !== 'object') return settings;
  showStoreNotice(settings);
  delete settings.notice;
  delete settings.noticeEn;
  return settings;
}

async function showFileNotices() {
  try {
    takeFileNotices(await invoke('get_app_settings'));
  } catch (error) {
    console.warn('Failed to load app settings:', sanitizeForLog(error));
  }
}

async function loadAppSettings() {
  let settings = appSettings || { neverShowUsageGuide: false };
  try {
    const loaded = takeFileNotices(await invoke('get_app_settings'));
    if (loaded && typeof loaded === 'object') settings = loaded;
  } catch (error) {
    console.warn('Failed to load app settings:', sanitizeForLog(error));
  }
  if (!settings.editorPaths || typeof settings.editorPaths !== 'object') settings.editorPaths = {};
  appSettings = settings;
  adoptSavedAppearance(settings);
  syncAppSettingsAppearance();
  return appSettings;
}

// Once, at start: what the page's origin does not hold comes from the saved
// settings.
function adoptSavedAppearance(settings) {
  if (appearanceAdopted) return;
  appearanceAdopted = true;
  if (!pageHasTheme && (settings.theme === 'dark' || settings.theme === 'light') && settings.theme !== currentTheme) {
    currentTheme = settings.theme;
    applyTheme();
  }
  if (!pageHasLanguage && isKnownLanguage(settings.language) && settings.language !== currentLang) {
    // The serve host's path dialog reads the language from here.
    storageSet(LANG_KEY, settings.language);
    showLanguage(settings.language);
  }
}

// A language or theme the user picks goes to the settings too, so a page on
// another origin (the serve host's next port) starts with it.
function saveAppearance() {
  persistAppSettings().catch((error) => console.warn('Saving language and theme failed:', sanitizeForLog(error)));
}

async function persistAppSettings() {
  if (!appSettings) await loadAppSettings();
  if (!appSettings.editorPaths || typeof appSettings.editorPaths !== 'object') appSettings.editorPaths = {};
  syncAppSettingsAppearance();
  return invoke('save_app_settings', { settings: appSettings });
}


// ---- language ----

function isKnownLanguage(lang) {
  return Object.prototype.hasOwnProperty.call(I18N, lang);
}

// Until the user picks a language once, the page always opens in Chinese.
function readInitialLanguage() {
  let lang = storageGet(LANG_KEY) || 'zh';
  if (!isKnownLanguage(lang)) lang = 'zh';
  if (!storageGet(LANG_USER_SET_KEY)) {
    lang = 'zh';
    storageSet(LANG_KEY, 'zh');
  }
  return lang;
}

function readInitialTheme() {
  const theme = storageGet(THEME_KEY);
  return theme === 'dark' || theme === 'light' ? theme : 'light';
}

function t(key, params) {
  const dict = I18N[currentLang] || I18N.en;
  let text = dict[key];
  if (text === undefined || text === null || text === '') text = I18N.en[key];
  if (text === undefined || text === null || text === '') text = key;
  if (!params || typeof params !== 'object') return text;
  return String(text).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name) => (
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole
  ));
}

function byLanguage(zh, en) {
  return currentLang === 'zh' ? zh : en;
}

// A local date and time as "2026-12-17 09:05", in both languages: the
// browser's locale is not the page's language.
function localDateTimeText(ms) {
  const d = new Date(ms);
  const pad = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes());
}

function applyStaticI18n(root) {
  const scope = root || document;
  scope.querySelectorAll('[data-i18n]').forEach((el) => {
    const key = el.getAttribute('data-i18n');
    if (key) el.textContent = t(key);
  });
  scope.querySelectorAll('[data-i18n-placeholder]').forEach((el) => {
    const key = el.getAttribute('data-i18n-placeholder');
    if (key) el.placeholder = t(key);
  });
  scope.querySelectorAll('[data-i18n-title]').forEach((el) => {
    const key = el.getAttribute('data-i18n-title');
    if (key) el.title = t(key);
  });
  scope.querySelectorAll('[data-i18n-aria-label]').forEach((el) => {
    const key = el.getAttribute('data-i18n-aria-label');
    if (key) el.setAttribute('aria-label', t(key));
  });
}

function elementTextValue(source) {
  return Array.isArray(source) ? byLanguage(source[0], source[1]) : t(source);
}

// A busy button shows a spinner; its label is restored from the remembered
// text later, so the new language goes there.
function setElementText(el, text) {
  if (el.dataset.originalText !== undefined) el.dataset.originalText = text;
  else el.textContent = text;
}

function applyElementTexts() {
  ELEMENT_TEXTS.forEach((entry) => {
    if (Array.isArray(entry)) {
      const [id, source = id, property = 'text'] = entry;
      const el = $(id);
      if (!el) return;
      const text = elementTextValue(source);
      if (property === 'placeholder') el.placeholder = text;
      else if (property === 'title') el.title = text;
      else setElementText(el, text);
      return;
    }
    if (entry.select) {
      const select = $(entry.select);
      if (!select || select.options.length < entry.min) return;
      entry.options.forEach((source, index) => {
        select.options[index].textContent = elementTextValue(source);
      });
      return;
    }
    document.querySelectorAll(entry.selector).forEach((el) => {
      const text = t(entry.key);
      el.title = text;
      el.setAttribute('aria-label', text);
    });
  });
}

function ignoreFailure(fn) {
  try {
    fn();
  } catch (_) {
    // These renders only refresh texts; a failure leaves the old ones.
  }
}

// Pages that re-label their own language-dependent markup, in this order.
const LANGUAGE_PAGES = [...toolPageKeys(), 'usage', 'cli-sessions', 'settings',
  'developer-tools', 'mcp', 'skills', 'toolbox-remote'];

function applyLanguage() {
  try {
    document.documentElement.setAttribute('lang', currentLang === 'zh' ? 'zh-CN' : 'en');
    document.title = t('appTitle');
    applyStaticI18n(document);
    ignoreFailure(() => callPageHook('providers', 'language'));
    applyElementTexts();
    LANGUAGE_PAGES.forEach((page) => ignoreFailure(() => callPageHook(page, 'language')));
    updateLangSegControl();
    updateThemeSegControl();
    callPageHook('updates', 'renderButton');
    syncSidebarItemTitles();
  } catch (error) {
    console.error('applyLanguage failed:', error);
  }
}

// Pages that redraw their lists and reload their status after a language change.
const LANGUAGE_RERENDERS = [...toolPageKeys(), 'add-provider'];

function rerenderGuarded(page, name) {
  try {
    const result = callPageHook(page, name);
    if (result && typeof result.catch === 'function') {
      // A status loader whose command fails is a fallback, not a page fault.
      result.catch((error) => console.warn('setLanguage re-render failed:', sanitizeForLog(error)));
    }
  } catch (error) {
    console.error('setLanguage re-render failed:', error);
  }
}

function setLanguage(lang) {
  if (!isKnownLanguage(lang)) return;
  pageHasLanguage = true;
  storageSet(LANG_KEY, lang);
  storageSet(LANG_USER_SET_KEY, '1');
  showLanguage(lang);
  saveAppearance();
}

function showLanguage(lang) {
  currentLang = lang;
  syncAppSettingsAppearance();
  applyLanguage();
  LANGUAGE_RERENDERS.forEach((page) => rerenderGuarded(page, 'rerender'));
  rerenderGuarded('toolbox', 'renderSummary');
  if (codexToolbox) rerenderGuarded('toolbox', 'render');
  if (activeConsolePage === 'usage') rerenderGuarded('usage', 'rerender');
  if (activeConsolePage === 'cli-sessions') rerenderGuarded('cli-sessions', 'rerender');
}

function syncAppSettingsAppearance() {
  if (!appSettings) return;
  appSettings.language = currentLang;
  appSettings.theme = currentTheme;
}

function markActive(id, active) {
  const el = $(id);
  if (!el) return null;
  el.classList.toggle('active', active);
  return el;
}

function updateSettingsSegControls() {
  [['settingsLangZh', currentLang === 'zh'], ['settingsLangEn', currentLang === 'en'],
    ['settingsThemeLight', currentTheme === 'light'], ['settingsThemeDark', currentTheme === 'dark']]
    .forEach(([id, active]) => {
      const el = markActive(id, active);
      if (el) el.setAttribute('aria-pressed', active ? 'true' : 'false');
    });
}

function updateLangSegControl() {
  updateSettingsSegControls();
  markActive('langZhBtn', currentLang === 'zh');
  markActive('langEnBtn', currentLang !== 'zh');
}

function updateThemeSegControl() {
  updateSettingsSegControls();
  markActive('themeLightBtn', currentTheme !== 'dark');
  markActive('themeDarkBtn', currentTheme === 'dark');
  setText('themeLightBtn', t('switchToLight'));
  setText('themeDarkBtn', t('switchToDark'));
}

// ---- theme ----

function applyTheme() {
  document.documentElement.setAttribute('data-theme', currentTheme);
  updateThemeSegControl();
}

function setTheme(theme) {
  if (theme !== 'light' && theme !== 'dark') return;
  currentTheme = theme;
  pageHasTheme = true;
  storageSet(THEME_KEY, theme);
  syncAppSettingsAppearance();
  applyTheme();
  saveAppearance();
}

// ---- toasts ----

function showToast(message, type = 'success') {
  try {
    const container = $('toastContainer');
    if (!container) return;
    const toast = document.createElement('div');
    toast.className = 'toast ' + (type || 'success');
    toast.setAttribute('role', type === 'error' ? 'alert' : 'status');
    const text = String(message);
    const short = shortName(text, TOAST_TEXT_MAX);
    toast.textContent = short;
    if (short !== text) toast.title = text;
    container.appendChild(toast);
    setTimeout(() => {
      toast.style.opacity = '0';
      setTimeout(() => toast.remove(), TOAST_REMOVE_MS);
    }, TOAST_FADE_MS);
  } catch (error) {
    console.error('showToast failed', error, message);
  }
}

// ---- dialogs ----

// How each dialog closes, for Esc.
const overlayClosers = new Map();

// Esc closes the dialog on top: the last open one in the document.
function closeTopOverlayOnEscape(event) {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  const open = [...document.querySelectorAll('.modal-overlay.open')];
  const top = open[open.length - 1];
  const close = top && overlayClosers.get(top.id);
  if (!close) return;
  event.preventDefault();
  close(event);
}

// Closes only when both press and release happened on the backdrop itself: a
// drag that starts in an input and ends outside the box must not close it.
function bindOverlayDismiss(overlayId, close) {
  const overlay = $(overlayId);
  if (!overlay) return null;
  overlayClosers.set(overlayId, close);
  let pressedOnOverlay = false;
  const remember = (event) => {
    pressedOnOverlay = event.button === 0 && event.target === overlay;
  };
  overlay.addEventListener('pointerdown', remember);
  overlay.addEventListener('mousedown', (event) => {
    if (typeof window.PointerEvent === 'undefined') remember(event);
  });
  overlay.addEventListener('click', (event) => {
    const dismiss = pressedOnOverlay && event.target === overlay;
    pressedOnOverlay = false;
    if (dismiss) close(event);
  });
  return overlay;
}

function openAppDialog(options = {}) {
  if (appDialogResolver) {
    const previous = appDialogResolver;
    appDialogResolver = null;
    previous(null);
  }
  const prompt = options.mode === 'prompt';
  return new Promise((resolve) => {
    appDialogResolver = resolve;
    const overlay = $('appDialogOverlay');
    const box = overlay ? overlay.querySelector('.app-dialog') : null;
    if (!overlay || !box) {
      appDialogResolver = null;
      resolve(prompt ? null : false);
      return;
    }
    box.classList.toggle('danger', Boolean(options.danger));
    setText('appDialogKicker', options.kicker || 'Lumenhold');
    setText('appDialogTitle', options.title || byLanguage('确认操作', 'Confirm'));
    setText('appDialogMessage', options.message || '');
    setText('appDialogCancel', options.cancelText || t('cancel'));
    setText('appDialogConfirm', options.confirmText || byLanguage('确认', 'Confirm'));
    const group = $('appDialogInputGroup');
    const input = $('appDialogInput');
    if (group) group.hidden = !prompt;
    if (prompt) {
      setText('appDialogInputLabel', options.inputLabel || byLanguage('配置名称', 'Name'));
      setText('appDialogInputHint', options.inputHint || '');
      if (input) {
        input.value = options.defaultValue || '';
        input.placeholder = '';
      }
    } else if (input) {
      input.value = '';
    }
    overlay.classList.add('open');
    document.body.classList.add('modal-open');
    focusWhenOpen(overlay, prompt ? input : $('appDialogConfirm'), 30);
  });
}

function closeAppDialog(answer) {
  const overlay = $('appDialogOverlay');
  if (overlay) overlay.classList.remove('open');
  document.body.classList.remove('modal-open');
  const resolve = appDialogResolver;
  appDialogResolver = null;
  if (resolve) resolve(answer);
}

function appConfirm(message, options = {}) {
  return openAppDialog({
    mode: 'confirm',
    message,
    title: options.title || byLanguage('确认操作', 'Confirm'),
    confirmText: options.confirmText || byLanguage('确认', 'Confirm'),
    cancelText: options.cancelText || t('cancel'),
    danger: Boolean(options.danger),
    kicker: options.kicker || 'Lumenhold',
  });
}

function appPrompt(message, defaultValue = '', options = {}) {
  return openAppDialog({
    mode: 'prompt',
    message,
    defaultValue,
    title: options.title || byLanguage('请输入', 'Input'),
    inputLabel: options.inputLabel,
    inputHint: options.inputHint,
    confirmText: options.confirmText || byLanguage('确定', 'OK'),
    cancelText: options.cancelText || t('cancel'),
    kicker: options.kicker || 'Lumenhold',
    danger: false,
  });
}

function bindAppDialogOnce() {
  if (window.__lumenholdDialogBound) return;
  window.__lumenholdDialogBound = true;
  document.addEventListener('keydown', closeTopOverlayOnEscape);
  on('appDialogClose', 'click', () => closeAppDialog(null));
  on('appDialogCancel', 'click', () => closeAppDialog(null));
  bindOverlayDismiss('appDialogOverlay', () => closeAppDialog(null));
  on('appDialogConfirm', 'click', () => {
    const group = $('appDialogInputGroup');
    const input = $('appDialogInput');
    closeAppDialog(group && !group.hidden && input ? input.value : true);
  });
  on('appDialogInput', 'keydown', (event) => {
    if (event.key !== 'Enter') return;
    event.preventDefault();
    const confirm = $('appDialogConfirm');
    if (confirm) confirm.click();
  });
}

// ---- navigation ----

function runPageWork(label, fn) {
  try {
    const result = fn();
    if (result && typeof result.catch === 'function') {
      result.catch((error) => console.warn(label + ' failed:', sanitizeForLog(error)));
    }
  } catch (error) {
    console.warn(label + ' failed:', sanitizeForLog(error));
  }
}

function enterConsolePage(page) {
  if (pageDeclares(page, 'enter')) runPageWork(page + ' page', () => callPageHook(page, 'enter'));
}

function switchConsolePage(page) {
  const next = page || DEFAULT_PAGE;
  const previous = activeConsolePage;
  if (previous !== next && pageDeclares(previous, 'leave')) runPageWork(previous + ' leave', () => callPageHook(previous, 'leave'));
  activeConsolePage = next;
  document.querySelectorAll('.sidebar-item[data-console-page], .sidebar-settings[data-console-page]').forEach((item) => {
    const active = item.getAttribute('data-console-page') === next;
    item.classList.toggle('active', active);
    if (active) item.setAttribute('aria-current', 'page');
    else item.removeAttribute('aria-current');
  });
  document.querySelectorAll('[data-console-page-panel]').forEach((panel) => {
    panel.classList.toggle('active', panel.getAttribute('data-console-page-panel') === next);
  });
  enterConsolePage(next);
  renderNavigationStatus();
  const main = $('workspaceMain');
  if (main && typeof main.scrollTo === 'function') main.scrollTo({ top: 0, behavior: 'smooth' });
  if (typeof window.scrollTo === 'function') window.scrollTo({ top: 0, behavior: 'smooth' });
}

function openDeveloperToolsPage(tab) {
  if (LumenholdPages.hook('developer-tools', 'open')) callPageHook('developer-tools', 'open', tab);
  else switchConsolePage('developer-tools');
}

function hasActive(list) {
  return Array.isArray(list) && list.some((item) => item && item.isActive);
}

function hasAny(list) {
  return Array.isArray(list) && list.length > 0;
}

// Green when the tool is set up, amber when it is not: a tool whose status is
// null (Gemini with nothing configured) is not set up either.
function navTone(status, list, inUse) {
  return inUse ? 'healthy' : 'warning';
}

// What each profile page says of its sidebar entry: the dot's id and tone,
// and whether the entry is offered at all.
function navigationStates() {
  const states = {};
  LumenholdPages.pages().filter((page) => pageDeclares(page, 'navState')).forEach((page) => {
    states[page] = callPageHook(page, 'navState');
  });
  return states;
}

function isProviderAvailable(tool, states = navigationStates()) {
  return !states[tool] || states[tool].available;
}

function renderProviderNavigation(states = navigationStates()) {
  document.querySelectorAll('[data-provider-nav]').forEach((item) => {
    item.hidden = !isProviderAvailable(item.getAttribute('data-provider-nav'), states);
  });
  if (!isProviderAvailable(activeConsolePage, states)) {
    switchConsolePage(DEFAULT_PAGE);
  }
}

function renderNavigationStatus() {
  const states = navigationStates();
  renderProviderNavigation(states);
  Object.values(states).forEach((state) => setNavDot(state.dot, state.tone));
}

function syncSidebarItemTitles() {
  document.querySelectorAll('.sidebar-item').forEach((item) => {
    const label = Array.from(item.querySelectorAll('span')).find((span) => (
      !span.classList.contains('nav-state-dot') && !span.classList.contains('nav-count') && span.textContent.trim()
    ));
    if (label) item.title = label.textContent.trim();
  });
}

function enhanceAfterDataLoad() {
  renderNavigationStatus();
  callPageHook('add-provider', 'render');
  callPageHook('toolbox', 'renderSummary');
  callPageHook('toolbox-remote', 'renderTimeline');
}

async function renderSidebarVersion() {
  const span = document.querySelector('.sidebar-version span');
  if (!span || typeof pageBridge.getVersion !== 'function') return;
  try {
    const version = await pageBridge.getVersion();
    if (version) span.textContent = 'v' + version;
  } catch (error) {
    console.warn('getVersion failed', sanitizeForLog(error));
  }
}

function bindConsoleUiOnce() {
  if (window.__lumenholdConsoleBound) return;
  window.__lumenholdConsoleBound = true;
  document.addEventListener('click', (event) => {
    const target = event.target instanceof Element ? event.target.closest('[data-console-page]') : null;
    if (!target || target.closest('.modal-overlay')) return;
    const page = target.getAttribute('data-console-page');
    if (!page) return;
    const navigable = target.tagName === 'BUTTON' || ['sidebar-item', 'quick-action', 'sidebar-settings']
      .some((name) => target.classList.contains(name));
    if (!navigable) return;
    event.preventDefault();
    if (page === 'developer-tools') openDeveloperToolsPage('skills');
    else switchConsolePage(page);
  });
  on('settingsLangZh', 'click', () => setLanguage('zh'));
  on('settingsLangEn', 'click', () => setLanguage('en'));
  on('settingsThemeLight', 'click', () => setTheme('light'));
  on('settingsThemeDark', 'click', () => setTheme('dark'));
  document.querySelectorAll('[data-developer-tool]').forEach((button) => {
    button.addEventListener('click', () => openDeveloperToolsPage(button.getAttribute('data-developer-tool')));
  });
  PAGE_BIND_ORDER.forEach((page) => guarded(page + ' bind failed', () => callPageHook(page, 'bind')));
  syncSidebarItemTitles();
}

// Toolbar controls, wired while the script is read.
on('langZhBtn', 'click', () => setLanguage('zh'));
on('langEnBtn', 'click', () => setLanguage('en'));
on('themeLightBtn', 'click', () => setTheme('light'));
on('themeDarkBtn', 'click', () => setTheme('dark'));
on('skillsBtn', 'click', () => openDeveloperToolsPage('skills'));
on('promptsBtn', 'click', () => openDeveloperToolsPage('prompts'));
on('mcpBtn', 'click', () => openDeveloperToolsPage('mcp'));

// ---- program events bound for the whole page life ----

async function bindDeepLinkListener() {
  if (deepLinkListenerBound) return;
  deepLinkListenerBound = true;
  try {
    // Errors first: listening for "deeplink-import" releases the links the
    // program was started with, and a bad one answers with an error event.
    await listen('deeplink-import-error', (event) => {
      const payload = event ? event.payload : null;
      const raw = payload && typeof payload === 'object' ? payload.message : payload;
      const message = raw === undefined || raw === null || raw === '' ? 'unknown' : String(raw);
      showToast(t('deeplinkInvalid', { message: localizeProgramText(message) }), 'error');
    });
    await listen('deeplink-import', (event) => callPageHook('deeplink', 'openImportDialog', event ? event.payload : null));
  } catch (error) {
    console.error('bindDeepLinkListener failed', sanitizeForLog(error));
  }
}

// ---- start-up loads: fetch and keep the data, then let the page render ----

function asList(value) {
  if (Array.isArray(value)) return value;
  if (value && Array.isArray(value.profiles)) return value.profiles;
  return [];
}

async function loadCodexToolbox() {
  codexToolbox = await invoke('get_codex_toolbox');
  const metrics = helpers.getCodexSessionMetrics(codexToolbox);
  setText('sessionNavCount', String(metrics.count));
  if (activeConsolePage === 'toolbox') callPageHook('toolbox', 'render');
}

async function loadSiteTokens() {
  const list = await invoke('get_site_balance_tokens');
  siteTokens = Array.isArray(list) ? list : [];
}

// Each profile page's own loads (its list and status), then the shell's.
const STARTUP_LOADS = [
  ...LumenholdPages.pages().filter((page) => pageDeclares(page, 'startupLoads')).flatMap((page) => callPageHook(page, 'startupLoads')),
  ['loadCodexToolbox', loadCodexToolbox, TOOLBOX_LOAD_TIMEOUT_MS],
  ['loadAppSettings', loadAppSettings],
  ['loadSiteTokens', loadSiteTokens],
];

// ---- start-up ----

function revealRegions() {
  return [$('toolbar'), document.querySelector('.app'), $('workspaceShell')].filter(Boolean);
}

function revealUi() {
  if (uiRevealed) return;
  uiRevealed = true;
  revealRegions().forEach((el) => {
    el.classList.remove('app-hidden');
    el.classList.add('app-reveal');
    el.style.pointerEvents = 'auto';
    el.style.opacity = '1';
  });
  const splash = $('splashScreen');
  if (splash) {
    splash.classList.add('fade-out');
    splash.style.pointerEvents = 'none';
    setTimeout(() => splash.remove(), SPLASH_REMOVE_MS);
  }
}

function guarded(label, fn) {
  try {
    const result = fn();
    if (result && typeof result.catch === 'function') result.catch((error) => console.error(label, error));
  } catch (error) {
    console.error(label, error);
  }
}

async function init() {
  guarded('applyTheme failed', applyTheme);
  guarded('applyLanguage failed', applyLanguage);
  guarded('renderSidebarVersion failed', renderSidebarVersion);

  guarded('console bind failed', () => {
    bindAppDialogOnce();
    bindConsoleUiOnce();
    switchConsolePage(DEFAULT_PAGE);
    callPageHook('toolbox-remote', 'listen');
    bindDeepLinkListener();
  });

  revealRegions().forEach((el) => el.classList.add('app-hidden'));
  forceRevealTimer = setTimeout(revealUi, FORCE_REVEAL_MS);

  await Promise.all(STARTUP_LOADS.map(([label, load, ms]) => safeLoad(label, load, ms || LOAD_TIMEOUT_MS)));

  guarded('post-load render failed', () => {
    toolPageKeys().forEach((key) => callPageHook(key, 'renderPresets'));
    callPageHook('updates', 'renderButton');
    enhanceAfterDataLoad();
    switchConsolePage(DEFAULT_PAGE);
  });
  startupLoadsDone = true;

  clearTimeout(forceRevealTimer);
  revealUi();

  guarded('checkForUpdatesOnStartup failed', () => callPageHook('updates', 'checkOnStartup'));
  setTimeout(() => {
    Promise.resolve()
      .then(() => callPageHook('updates', 'showStartupDialogs'))
      .catch((error) => console.error('Startup dialogs failed:', error));
  }, STARTUP_DIALOGS_DELAY_MS);
}

init();
