#include "mcp/presets.h"

#include <cstdint>

#include "foundation/json.h"
#include "foundation/url.h"
#include "net/outside_fetch.h"

namespace lumenhold::mcp {

using foundation::Json;
using foundation::text_member;

namespace {

struct PresetRow {
  const char* id;
  const char* name;
  const char* name_zh;
  const char* desc;
  const char* desc_zh;
  std::initializer_list<const char*> args;  // after "-y"
  const char* env_key;                      // nullptr: no env
  const char* env_value;
};

// The password position of the PostgreSQL sample holds a word to replace.
const PresetRow kPresets[] = {
    {"context7",
     "Context7",
     "Context7 文档查询",
     "Up-to-date documentation for any library via Context7",
     "通过 Context7 获取任何库的最新文档",
     {"@upstash/context7-mcp@latest"},
     nullptr,
     nullptr},
    {"filesystem",
     "Filesystem",
     "文件系统",
     "Read, write, and manage files on your local filesystem",
     "读取、写入和管理本地文件系统",
     {"@anthropic/mcp-filesystem"},
     nullptr,
     nullptr},
    {"github",
     "GitHub",
     "GitHub",
     "Interact with GitHub repos, issues, PRs, and more",
     "与 GitHub 仓库、Issues、PR 等交互",
     {"@anthropic/mcp-github"},
     "GITHUB_TOKEN",
     "<your-github-token>"},
    {"playwright",
     "Playwright",
     "Playwright 浏览器",
     "Browser automation and web scraping with Playwright",
     "使用 Playwright 进行浏览器自动化和网页抓取",
     {"@anthropic/mcp-playwright"},
     nullptr,
     nullptr},
    {"puppeteer",
     "Puppeteer",
     "Puppeteer 浏览器",
     "Browser automation with Puppeteer",
     "使用 Puppeteer 进行浏览器自动化",
     {"@anthropic/mcp-puppeteer"},
     nullptr,
     nullptr},
    {"memory",
     "Memory",
     "记忆存储",
     "Persistent memory storage for Claude conversations",
     "为 Claude 对话提供持久化记忆存储",
     {"@anthropic/mcp-memory"},
     nullptr,
     nullptr},
    {"fetch",
     "Fetch",
     "网页抓取",
     "Fetch and parse web pages, APIs, and RSS feeds",
     "抓取和解析网页、API 和 RSS 源",
     {"@anthropic/mcp-fetch"},
     nullptr,
     nullptr},
    {"sequential-thinking",
     "Sequential Thinking",
     "顺序思维",
     "Step-by-step reasoning and problem decomposition",
     "逐步推理和问题分解",
     {"@anthropic/mcp-sequential-thinking"},
     nullptr,
     nullptr},
    {"sqlite",
     "SQLite",
     "SQLite 数据库",
     "Query and manage SQLite databases",
     "查询和管理 SQLite 数据库",
     {"@anthropic/mcp-sqlite", "--db-path", "./database.db"},
     nullptr,
     nullptr},
    {"postgres",
     "PostgreSQL",
     "PostgreSQL 数据库",
     "Connect to and query PostgreSQL databases",
     "连接和查询 PostgreSQL 数据库",
     {"@anthropic/mcp-postgres"},
     "POSTGRES_URL",
     "postgresql://user:your-password@localhost:5432/dbname"},
    {"firecrawl",
     "Firecrawl",
     "Firecrawl 爬虫",
     "Powerful web scraping and crawling with Firecrawl",
     "使用 Firecrawl 进行强大的网页抓取和爬取",
     {"firecrawl-mcp"},
     "FIRECRAWL_API_KEY",
     "<your-api-key>"},
    {"deepwiki",
     "DeepWiki",
     "DeepWiki 文档",
     "Access documentation from DeepWiki for any open source project",
     "从 DeepWiki 获取任何开源项目的文档",
     {"mcp-deepwiki"},
     nullptr,
     nullptr},
    {"brave-search",
     "Brave Search",
     "Brave 搜索",
     "Web search using Brave Search API",
     "使用 Brave Search API 进行网页搜索",
     {"@anthropic/mcp-brave-search"},
     "BRAVE_API_KEY",
     "<your-api-key>"},
    {"slack",
     "Slack",
     "Slack",
     "Interact with Slack workspaces, channels, and messages",
     "与 Slack 工作区、频道和消息交互",
     {"@anthropic/mcp-slack"},
     "SLACK_BOT_TOKEN",
     "<your-bot-token>"},
};

Json npx_config(const std::vector<std::string>& args) {
  Json list = Json::array({"-y"});
  for (const auto& a : args) list.push_back(a);
  return {{"args", std::move(list)}, {"command", "npx"}};
}

}  // namespace

Json get_mcp_presets() {
  Json out = Json::array();
  for (const auto& row : kPresets) {
    Json config = npx_config(std::vector<std::string>(row.args.begin(), row.args.end()));
    if (row.env_key) config["env"] = {{row.env_key, row.env_value}};
    out.push_back({{"config", std::move(config)},
                   {"desc", row.desc},
                   {"descZh", row.desc_zh},
                   {"id", row.id},
                   {"name", row.name},
                   {"nameZh", row.name_zh}});
  }
  return out;
}

std::string mcp_search_terms(std::string_view query) {
  if (query.empty()) return "mcp+server+claude";
  return "mcp+server+" + foundation::form_words(query);
}

Result<Json> search_github_mcp(std::string_view query) {
  auto doc = net::search_github_repositories(mcp_search_terms(query));
  if (!doc) return std::move(doc).take_error();
  Json out = Json::array();
  if (!doc->is_object()) return out;
  const auto items = doc->find("items");
  if (items == doc->end() || !items->is_array()) return out;
  for (const auto& item : *items) {
    if (!item.is_object()) continue;
    const std::string full_name = text_member(item, "full_name");
    if (full_name.empty()) continue;
    const std::size_t slash = full_name.rfind('/');
    const std::string short_name =
        slash == std::string::npos ? full_name : full_name.substr(slash + 1);
    std::uint64_t stars = 0;
    if (auto it = item.find("stargazers_count"); it != item.end() && it->is_number_unsigned())
      stars = it->get<std::uint64_t>();
    const std::string desc = text_member(item, "description") + " (" + std::to_string(stars) + "★)";
    out.push_back({{"config", npx_config({full_name})},
                   {"desc", desc},
                   {"descZh", desc},
                   {"id", short_name},
                   {"name", short_name},
                   {"nameZh", short_name},
                   {"source", full_name},
                   {"stars", stars},
                   {"url", text_member(item, "html_url")}});
  }
  return out;
}

}  // namespace lumenhold::mcp
