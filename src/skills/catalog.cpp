/*
 * Supplies the built-in skill catalogue and the starter texts for entries that have no download
 * address. get_catalog_skills turns the constant rows into CatalogSkill records, gives an address
 * to those from one repository, and lets mark_installed compare the names with what is on disk.
 * The remaining rows are the ones is_template_skill accepts, and catalog_skill_template writes
 * their SKILL.md. The JSON functions work on the same record, which the repository search also
 * fills.
 */
#include "skills/catalog.h"

#include <algorithm>
#include <array>

#include "foundation/json.h"
#include "net/outside_hosts.h"
#include "skills/skills.h"

namespace lumenhold::skills {

namespace {

struct Row {
  const char* name;
  const char* category;
  // Also decides how the entry is obtained: kAnthropic means a download address, another value
  // means a template.
  const char* source;
  const char* description;
  const char* description_zh;
};

// Both the source label and the test for a download address. get_catalog_skills spells the
// repository out again in the address it builds, so a change here needs one there.
constexpr const char* kAnthropic = "anthropics/skills";

// The count must equal the rows: one row too many does not compile, and one too few leaves a row
// of null pointers that get_catalog_skills would read as text. Names must stay distinct, because
// mark_installed and is_template_skill match entries by name. The order here is the order of the
// returned list.
constexpr std::array<Row, 32> kCatalog = {{
    {"pdf", "document", kAnthropic,
     "PDF processing: read, merge, split, rotate, watermark, encrypt, OCR",
     "PDF 处理：读取、合并、拆分、旋转、水印、加密、OCR"},
    {"docx", "document", kAnthropic, "Word document creation and manipulation with python-docx",
     "使用 python-docx 创建和操作 Word 文档"},
    {"xlsx", "document", kAnthropic, "Excel spreadsheet creation and data processing with openpyxl",
     "使用 openpyxl 创建 Excel 电子表格和数据处理"},
    {"pptx", "document", kAnthropic, "PowerPoint presentation creation with python-pptx",
     "使用 python-pptx 创建 PowerPoint 演示文稿"},
    {"frontend-design", "development", kAnthropic,
     "Create production-grade frontend interfaces with modern web technologies",
     "使用现代 Web 技术创建生产级前端界面"},
    {"canvas-design", "design", kAnthropic,
     "Create interactive HTML5 Canvas visualizations and animations",
     "创建交互式 HTML5 Canvas 可视化和动画"},
    {"algorithmic-art", "design", kAnthropic, "Generate algorithmic and generative art using code",
     "使用代码生成算法艺术和生成艺术"},
    {"theme-factory", "design", kAnthropic, "Create consistent design themes and color systems",
     "创建一致的设计主题和颜色系统"},
    {"mcp-builder", "development", kAnthropic, "Build Model Context Protocol servers and tools",
     "构建 MCP (Model Context Protocol) 服务器和工具"},
    {"skill-creator", "development", kAnthropic,
     "Create new Claude skills with proper structure and metadata",
     "创建具有正确结构和元数据的新 Claude 技能"},
    {"web-artifacts-builder", "development", kAnthropic,
     "Build interactive web artifacts and single-page applications",
     "构建交互式 Web 工件和单页应用"},
    {"webapp-testing", "testing", kAnthropic,
     "Automated web application testing with Playwright and other tools",
     "使用 Playwright 等工具进行自动化 Web 应用测试"},
    {"doc-coauthoring", "writing", kAnthropic,
     "Collaborative document writing and editing assistance", "协作文档写作和编辑辅助"},
    {"brand-guidelines", "design", kAnthropic, "Create and maintain brand identity guidelines",
     "创建和维护品牌识别指南"},
    {"internal-comms", "writing", kAnthropic,
     "Draft internal communications, memos, and announcements", "起草内部通信、备忘录和公告"},
    {"slack-gif-creator", "design", kAnthropic,
     "Create animated GIFs for Slack and messaging platforms", "为 Slack 和消息平台创建动画 GIF"},
    {"git-commit-message", "development", "community",
     "Generate conventional commit messages following best practices",
     "按照最佳实践生成规范的 Git 提交信息"},
    {"code-review", "development", "community",
     "Thorough code review with security, performance, and style checks",
     "全面的代码审查，包括安全、性能和风格检查"},
    {"docker-compose", "devops", "community", "Generate and optimize Docker Compose configurations",
     "生成和优化 Docker Compose 配置"},
    {"api-docs-generator", "development", "community",
     "Generate OpenAPI/Swagger documentation from code", "从代码生成 OpenAPI/Swagger 文档"},
    {"sql-optimizer", "database", "community",
     "Analyze and optimize SQL queries for better performance", "分析和优化 SQL 查询以提高性能"},
    {"regex-builder", "development", "community",
     "Build and test regular expressions with explanations", "构建和测试正则表达式并提供解释"},
    {"terraform-generator", "devops", "community",
     "Generate Terraform IaC configurations for cloud resources",
     "为云资源生成 Terraform 基础设施即代码配置"},
    {"unit-test-writer", "testing", "community",
     "Generate comprehensive unit tests for functions and classes", "为函数和类生成全面的单元测试"},
    {"readme-generator", "writing", "community",
     "Generate professional README.md files for projects", "为项目生成专业的 README.md 文件"},
    {"ci-cd-pipeline", "devops", "community",
     "Generate GitHub Actions / GitLab CI pipeline configurations",
     "生成 GitHub Actions / GitLab CI 流水线配置"},
    {"codebase-explorer", "development", "recommended",
     "Map unfamiliar repositories, identify entry points, data flow, and high-risk modules",
     "快速梳理陌生仓库，识别入口、数据流和高风险模块"},
    {"bug-root-cause", "debugging", "recommended",
     "Debug production bugs with reproduction steps, fault isolation, and regression tests",
     "按复现、隔离、回归测试的流程定位生产 Bug 根因"},
    {"migration-planner", "architecture", "recommended",
     "Plan framework, database, or API migrations with compatibility and rollback checks",
     "规划框架、数据库或 API 迁移，包含兼容性和回滚检查"},
    {"performance-profiler", "performance", "recommended",
     "Find bottlenecks, propose measurable optimizations, and define before/after benchmarks",
     "定位性能瓶颈，提出可度量优化，并定义优化前后基准"},
    {"api-integration", "development", "recommended",
     "Integrate third-party APIs with auth, retries, error mapping, and test fixtures",
     "集成第三方 API，覆盖认证、重试、错误映射和测试夹具"},
    {"tauri-rust-desktop", "desktop", "recommended",
     "Build and debug Tauri desktop features across Rust commands, frontend state, and packaging",
     "开发和调试 Tauri 桌面功能，覆盖 Rust 命令、前端状态和打包"},
}};

// Joined to a catalogue row by name. The description goes on a single front matter line that
// skill_description reads back, so it must hold no line break and no "---", which would end the
// block early.
struct Template {
  const char* name;
  const char* description;
  const char* body;
};

// Covers the six rows whose source is "recommended"; the ten "community" rows have no entry here
// and get the generic texts below.
constexpr std::array<Template, 6> kTemplates = {{
    {"codebase-explorer", "Map unfamiliar repositories and identify high-risk areas",
     "Use this skill when entering an unfamiliar repository. Start by identifying the app type, "
     "package manager, entry points, config files, persistence layer, and test commands. "
     "Summarize the architecture, then list the files most likely to matter for the requested "
     "change. Prefer evidence from local files over assumptions."},
    {"bug-root-cause", "Debug bugs with reproduction, isolation, and regression tests",
     "Use this skill for failures, crashes, incorrect behavior, or flaky tests. Capture the "
     "observed symptom, expected behavior, likely execution path, and the smallest reproduction. "
     "Inspect logs and call sites before editing. Fix the narrow cause, then add or update a "
     "regression test when practical."},
    {"migration-planner", "Plan framework, database, or API migrations safely",
     "Use this skill before migrations or compatibility upgrades. Inventory current versions and "
     "integration points, identify breaking changes, plan staged rollout and rollback, and "
     "separate mechanical edits from behavior changes. Validate with focused tests after each "
     "stage."},
    {"performance-profiler", "Find bottlenecks and define measurable optimizations",
     "Use this skill for slow UI, slow commands, expensive queries, high memory use, or request "
     "latency. Establish a baseline, identify the hot path, avoid speculative rewrites, and "
     "propose changes that can be measured before and after."},
    {"api-integration", "Integrate third-party APIs with robust error handling",
     "Use this skill when adding or debugging external API integrations. Verify current docs, "
     "model authentication and rate limits, handle retries and timeouts explicitly, normalize "
     "provider errors, and add fixtures or mocks for tests."},
    {"tauri-rust-desktop", "Build and debug Tauri desktop features across Rust and frontend",
     "Use this skill for Tauri commands, file system access, tray behavior, frontend invoke "
     "calls, packaging, and Windows/macOS/Linux path issues. Keep Rust command contracts stable, "
     "validate frontend payload names, and test both JS behavior and Rust command "
     "registration."},
}};

// Used by catalog_skill_template for a name without its own template, such as git-commit-message.
constexpr const char* kGenericDescription = "Installed from catalog";
constexpr const char* kGenericBody =
    "Use this skill as a starting point. Edit this file to add project-specific instructions, "
    "examples, and constraints.";

}  // namespace

// Three keys are camel case where the fields use underscores: descriptionZh, downloadUrl and
// repoUrl. An entry without an address still has the downloadUrl key, with an empty string.
foundation::OrderedJson to_json(const CatalogSkill& s) {
  foundation::OrderedJson j;
  j["name"] = s.name;
  j["description"] = s.description;
  j["descriptionZh"] = s.description_zh;
  j["downloadUrl"] = s.download_url;
  j["source"] = s.source;
  j["category"] = s.category;
  j["installed"] = s.installed;
  j["stars"] = s.stars;
  j["repoUrl"] = s.repo_url;
  return j;
}

foundation::OrderedJson to_json(const std::vector<CatalogSkill>& skills) {
  // Starts as an explicit array so that an empty list gives [] rather than null.
  foundation::OrderedJson arr = foundation::OrderedJson::array();
  for (const auto& s : skills) arr.push_back(to_json(s));
  return arr;
}

std::string serialize_catalog_skill(const CatalogSkill& s) {
  return foundation::to_compact_json(to_json(s));
}

// Joins the compact text of the single records instead of building one document for the whole
// list; no skills gives "[]".
std::string serialize_catalog_skill_list(const std::vector<CatalogSkill>& skills) {
  std::string out = "[";
  for (std::size_t i = 0; i < skills.size(); ++i) {
    if (i > 0) out += ",";
    out += serialize_catalog_skill(skills[i]);
  }
  return out + "]";
}

// Writes both outcomes, so an earlier true is reset when the name is gone. The installed names may
// be in any order, since std::find scans them for each entry. The names from installed_skill_names
// include commands, so a commands/pdf.md file also marks the catalogue's pdf entry.
void mark_installed(std::vector<CatalogSkill>& skills, const std::vector<std::string>& installed) {
  for (auto& s : skills)
    s.installed = std::find(installed.begin(), installed.end(), s.name) != installed.end();
}

std::vector<CatalogSkill> get_catalog_skills() {
  const std::string raw = net::outside_host_url(net::OutsideHost::kGithubRaw);
  std::vector<CatalogSkill> out;
  out.reserve(kCatalog.size());
  for (const Row& row : kCatalog) {
    CatalogSkill s;
    s.name = row.name;
    s.description = row.description;
    s.description_zh = row.description_zh;
    // Compared as text, not as pointers. For pdf the address is the raw host followed by
    // /anthropics/skills/main/skills/pdf/SKILL.md; rows of other sources keep the empty string.
    if (std::string_view(row.source) == kAnthropic)
      s.download_url = raw + "/anthropics/skills/main/skills/" + row.name + "/SKILL.md";
    s.source = row.source;
    s.category = row.category;
    out.push_back(std::move(s));
  }
  // Runs after the rows are filled, since the match is by name. stars and repo_url stay at their
  // defaults for catalogue entries.
  mark_installed(out, installed_skill_names());
  return out;
}

// False both for a downloadable entry and for a name outside the catalogue: docker-compose gives
// true, pdf gives false, and so does an empty name. A false result alone therefore does not mean
// that an address exists.
bool is_template_skill(std::string_view name) {
  return std::any_of(kCatalog.begin(), kCatalog.end(), [&](const Row& row) {
    return name == row.name && std::string_view(row.source) != kAnthropic;
  });
}

// Does not check the name against the catalogue; an unknown one gets the generic texts. The result
// is a front matter block between two "---" lines, a heading with the name, and the body. The name
// goes in twice as given, so a line break in it would split the front matter line;
// is_template_skill can rule such names out beforehand.
std::string catalog_skill_template(std::string_view name) {
  // Defaults that a matching template replaces together, so description and body come from the
  // same source.
  std::string_view description = kGenericDescription;
  std::string_view body = kGenericBody;
  for (const Template& t : kTemplates) {
    if (name == t.name) {
      description = t.description;
      body = t.body;
    }
  }
  std::string out;
  out += "---\n";
  out += "name: " + std::string(name) + "\n";
  out += "description: " + std::string(description) + "\n";
  out += "---\n";
  out += "\n";
  out += "# " + std::string(name) + "\n";
  out += "\n";
  out += std::string(body) + "\n";
  return out;
}

}  // namespace lumenhold::skills
