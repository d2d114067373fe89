// The text table of the page in both languages and the elements whose texts
// follow the language. Here: the texts the shell and several pages share, and
// the shell's own elements; each page adds its own when it registers.
export const I18N = {
  en: {
    navMainLabel: 'Main navigation',
    navUsage: 'Usage Monitor',
    close: 'Close',
    appTitle: 'Lumenhold',
    appSubtitle: 'Environment Sync Manager',
    importBtn: 'Import Current',
    nameLabel: 'Profile Name',
    cancel: 'Cancel',
    save: 'Save',
    copy: 'Copy',
    toolboxNoThreads: 'No synced Codex threads. Sync local history first.',
    toolboxAllThreadsTrashed:
      'Every synced Codex thread is in the trash: restore one from the trash, or sync local history again.',
    toolboxRemoteHint:
      'Select a synced conversation, bind Feishu/WeChat/QQ, then start platform-bot listening for mobile control outside your LAN.',
    switchUse: 'Switch',
    edit: 'Edit',
    delete: 'Delete',
    toastSaving: 'Saving...',
    toastCopied: 'Copied to clipboard',
    switchToDark: 'Dark',
    switchToLight: 'Light',
    placeholderName: 'e.g. Production',
    endpointTest: 'Verify',
    endpointTesting: 'Verifying...',
    modelFetchMissing: 'Enter an API Key first.',
    providerPresetLabel: 'Provider Preset',
    claudeApiFormatOptionOpenAiChat: 'OpenAI Chat Completions (via local proxy)',
    claudeApiFormatNeedsModel:
      'OpenAI format needs a Model ID (upstream model name, e.g. deepseek-chat).',
    verifyOkLabel: 'Verified',
    verifyModelsSuffix: 'models',
    verifyOkToast: 'Connection verified: key and endpoint are working.',
    skillsManage: 'Skills',
    promptsManage: 'Prompts',
    mcpManage: 'MCP Servers',
    mcpGithubBtn: 'GitHub',
    copyManuallyTitle: 'Copy by hand',
    copyManuallyHint: 'The browser did not allow copying here. The text is selected: press Ctrl+C.',
    cliSessionsNavLabel: 'Sessions',
    deeplinkInvalid: 'Deep link parse failed: {message}',
    navSectionWorkspace: 'Workspace',
    navSectionToolbox: 'Toolbox',
    navAddProvider: 'Add Profile',
    navSettings: 'Settings',
    shellConfirm: 'Confirm',
    shellConfirm2: 'Confirm',
    shellName: 'Name',
    shellInput: 'Input',
    shellOk: 'OK',
  },
  zh: {
    navMainLabel: '主导航',
    navUsage: '用量监控',
    close: '关闭',
    appTitle: 'Lumenhold',
    appSubtitle: '环境变量同步工具',
    importBtn: '导入当前配置',
    nameLabel: '配置名称',
    cancel: '取消',
    save: '保存',
    copy: '复制',
    toolboxNoThreads: '还没有同步 Codex 对话，请先同步本地历史。',
    toolboxAllThreadsTrashed:
      '已同步的 Codex 对话都在回收站中：可从回收站恢复，或重新同步本地历史。',
    toolboxRemoteHint:
      '先选择已同步的对话，再绑定飞书/微信/QQ，最后开启平台机器人监听；手机不需要和电脑在同一局域网。',
    switchUse: '切换使用',
    edit: '编辑',
    delete: '删除',
    toastSaving: '保存中...',
    toastCopied: '已复制到剪贴板',
    switchToDark: '夜间',
    switchToLight: '白天',
    placeholderName: '例如：生产环境',
    endpointTest: '验证连接',
    endpointTesting: '验证中...',
    modelFetchMissing: '请先填写 API Key。',
    providerPresetLabel: '供应商预设',
    claudeApiFormatOptionOpenAiChat: 'OpenAI Chat Completions（经本地代理转换）',
    claudeApiFormatNeedsModel:
      'OpenAI 格式需要填写 Model ID（上游真实模型名，例如 deepseek-chat）。',
    verifyOkLabel: '验证通过',
    verifyModelsSuffix: '个模型',
    verifyOkToast: '连接验证通过：API Key 与端点均可用。',
    skillsManage: '技能',
    promptsManage: '提示词',
    mcpManage: 'MCP 服务器',
    mcpGithubBtn: 'GitHub',
    copyManuallyTitle: '手动复制',
    copyManuallyHint: '浏览器不允许在这里复制。文字已选中，请按 Ctrl+C。',
    cliSessionsNavLabel: '会话',
    deeplinkInvalid: '链接解析失败：{message}',
    navSectionWorkspace: '工作台',
    navSectionToolbox: '工具箱',
    navAddProvider: '添加配置',
    navSettings: '设置',
    shellConfirm: '确认操作',
    shellConfirm2: '确认',
    shellName: '配置名称',
    shellInput: '请输入',
    shellOk: '确定',
  },
};

// Elements whose texts, placeholders or tooltips follow the language, in the
// order they are filled: [id, key (default: the id) or [zh, en], property].
export const ELEMENT_TEXTS = [
  ['appTitle'],
  ['appSubtitle'],
  ['toolboxRemoteHint'],
  ['skillsBtn', 'skillsManage', 'title'],
  ['promptsBtn', 'promptsManage', 'title'],
  ['mcpBtn', 'mcpManage', 'title'],
];

// Adds a page's texts and element rows to the table, when the page
// registers. A key defined twice, here or by another page, is a fault.
export function defineTexts(owner, texts = {}, rows = []) {
  for (const lang of ['en', 'zh']) {
    for (const key of Object.keys(texts[lang] || {})) {
      if (Object.prototype.hasOwnProperty.call(I18N[lang], key))
        throw new Error(`text ${key} defined twice (${owner})`);
    }
  }
  for (const lang of ['en', 'zh']) Object.assign(I18N[lang], texts[lang] || {});
  ELEMENT_TEXTS.push(...rows);
}
