#include "codex/image_skill.h"

#include <system_error>

#include "codex/config_writer.h"
#include "codex/internal/entry_exists.h"
#include "foundation/app_paths.h"
#include "foundation/files.h"
#include "foundation/text.h"
#include "foundation/url.h"
#include "platform/user_env.h"

namespace lumenhold::codex {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScript = R"SH(#!/bin/sh
# Lumenhold image generation for Codex: POSTs the prompt to the configured
# images endpoint and saves the first image. Credentials come from the
# environment, else from the Lumenhold user environment file.
set -eu

prompt=""
output_path=""
size="1024x1024"
while [ $# -gt 0 ]; do
  case "$1" in
    --prompt) prompt="${2-}"; shift 2 ;;
    --output-path) output_path="${2-}"; shift 2 ;;
    --size) size="${2-}"; shift 2 ;;
    *) echo "Unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -z "$prompt" ] || [ -z "$output_path" ]; then
  echo "Usage: generate-image.sh --prompt TEXT --output-path PATH [--size WxH]" >&2
  exit 2
fi

lumenhold_image_setting() {
  eval "value=\${$1-}"
  if [ -z "$(printf '%s' "$value" | tr -d '[:space:]')" ]; then
    env_file="${XDG_CONFIG_HOME:-$HOME/.config}/lumenhold/env.sh"
    if [ -r "$env_file" ]; then
      value=$(sh -c '. "$1" >/dev/null 2>&1; eval "printf %s \"\${$2-}\""' sh "$env_file" "$1")
    fi
  fi
  printf '%s' "$value"
}

is_blank() { [ -z "$(printf '%s' "$1" | tr -d '[:space:]')" ]; }

json_string() {
  printf '%s' "$1" | tr -d '\000-\010\013\014\015\016-\037' \
    | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/	/\\t/g' \
    | awk 'BEGIN { printf "\"" } { if (NR > 1) printf "\\n"; printf "%s", $0 } END { printf "\"" }'
}

api_key=$(lumenhold_image_setting LUMENHOLD_IMAGE_API_KEY)
base_url=$(lumenhold_image_setting LUMENHOLD_IMAGE_BASE_URL)
model=$(lumenhold_image_setting LUMENHOLD_IMAGE_MODEL)
if is_blank "$api_key" || is_blank "$base_url"; then
  echo "Lumenhold image generation is not configured. Enable a Codex profile with image settings and restart Codex." >&2
  exit 1
fi
if is_blank "$model"; then model="gpt-image-2"; fi

while [ "${base_url%/}" != "$base_url" ]; do base_url="${base_url%/}"; done
endpoint="$base_url/images/generations"

body=$(printf '{"model":%s,"prompt":%s,"size":%s}' "$(json_string "$model")" "$(json_string "$prompt")" "$(json_string "$size")")
response_file=$(mktemp)
trap 'rm -f "$response_file"' EXIT
# The key goes through a header file on stdin so that it never shows in ps.
status=$(printf 'Authorization: Bearer %s\n' "$api_key" | curl -sS -X POST "$endpoint" \
  -H @- -H "Content-Type: application/json; charset=utf-8" \
  --data-binary "$body" -o "$response_file" -w '%{http_code}')
case "$status" in
  2??) ;;
  *) echo "The image API returned HTTP $status: $(head -c 500 "$response_file")" >&2; exit 1 ;;
esac

response=$(tr -d '\r\n' < "$response_file")
b64=$(printf '%s' "$response" | sed -n 's/.*"b64_json"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' | sed 's#\\/#/#g')
url=$(printf '%s' "$response" | sed -n 's/.*"url"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' | sed -e 's#\\/#/#g' -e 's/\\u0026/\&/g')
if [ -z "$b64" ] && [ -z "$url" ]; then
  if ! printf '%s' "$response" | grep -q '"data"[[:space:]]*:[[:space:]]*\[[[:space:]]*[^][:space:]]'; then
    echo "The image API returned no image data." >&2
    exit 1
  fi
  echo "The image API response contains neither b64_json nor url." >&2
  exit 1
fi

case "$output_path" in
  /*) full_path="$output_path" ;;
  *) full_path="$(pwd)/$output_path" ;;
esac
mkdir -p "$(dirname "$full_path")"
if [ -n "$b64" ]; then
  printf '%s' "$b64" | base64 -d > "$full_path"
else
  curl -sS -f -o "$full_path" "$url"
fi
printf '{"success":true,"path":%s,"model":%s}\n' "$(json_string "$full_path")" "$(json_string "$model")"
)SH";

std::string trimmed_image_base_url(std::string_view url) {
  std::string t = foundation::trim(url);
  while (!t.empty() && t.back() == '/') t.pop_back();
  return t;
}

// The SKILL.md written into the skill folder.
std::string image_skill_markdown(const fs::path& script_path) {
  std::string out;
  out += "---\n";
  out += "name: lumenhold-imagegen\n";
  out +=
      "description: Use when the user asks to create, generate, or render an image and Lumenhold "
      "image settings are "
      "available. This is the preferred image-generation Skill over the built-in imagegen path "
      "while configured.\n";
  out += "---\n\n";
  out += "# Lumenhold Image Generation\n\n";
  out +=
      "Use the image endpoint configured in Lumenhold through this skill's script as the first "
      "choice for image "
      "creation or rendering. Keep the built-in `imagegen` only as the fallback when this skill is "
      "missing, not "
      "configured or failing, or when the user asks for the built-in path. Never print or copy "
      "image API "
      "credentials into chat, commands, logs, or generated files.\n\n";
  out += "Run:\n\n";
  out += "```sh\n";
  out += "sh \"" + foundation::path_text(script_path) +
         "\" --prompt \"<prompt>\" --output-path \"<absolute-output-path.png>\" --size "
         "\"1024x1024\"\n";
  out += "```\n\n";
  out +=
      "- Use an absolute output path inside the current workspace unless the user asks for another "
      "place.\n";
  out +=
      "- Supported default sizes are `1024x1024`, `1536x1024` and `1024x1536`; pass another size "
      "only when the "
      "configured provider supports it.\n";
  out +=
      "- After the script succeeds, inspect the saved image with the available image viewing tool "
      "before handing it off.\n";
  out +=
      "- When the configuration is missing, tell the user to configure and enable the Codex Image "
      "Skill in Lumenhold "
      "and then restart Codex.\n";
  return out;
}

Status install(const CodexProfile& profile) {
  if (auto s = platform::set_user_env_var(kImageApiKeyVar, foundation::trim(profile.image_api_key));
      !s)
    return s;
  if (auto s = platform::set_user_env_var(kImageBaseUrlVar,
                                          trimmed_image_base_url(profile.image_base_url));
      !s) {
    return s;
  }
  if (auto s = platform::set_user_env_var(kImageModelVar, "gpt-image-2"); !s) return s;

  const fs::path script = codex_image_skill_script_path();
  if (auto made = foundation::create_folders(script.parent_path()); !made)
    return Err("创建 Codex 图片 Skill 目录失败: " + made.error());
  if (auto s = foundation::write_file_atomic(codex_image_skill_dir() / "SKILL.md",
                                             image_skill_markdown(script));
      !s) {
    return Err("写入 Codex 图片 Skill 说明失败: " + s.error());
  }
  if (auto s = foundation::write_file_atomic(script, image_skill_script()); !s) {
    return Err("写入 Codex 图片生成脚本失败: " + s.error());
  }
  if (auto s = sync_image_skill_agents_block(true); !s) return s;
  platform::broadcast_environment_change();
  return Ok();
}

Status remove() {
  for (const char* name : {kImageApiKeyVar, kImageBaseUrlVar, kImageModelVar}) {
    if (!platform::read_user_env_var(name)) continue;
    if (auto s = platform::delete_user_env_var(name); !s) return s;
  }
  const fs::path dir = codex_image_skill_dir();
  if (internal::entry_exists(dir)) {
    for (const fs::path& file : {dir / "SKILL.md", codex_image_skill_script_path()}) {
      if (auto s = foundation::announce_removal(file); !s) return s;
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) return Err("移除 Codex 图片 Skill 失败: " + foundation::os_error_text(ec));
  }
  if (auto s = sync_image_skill_agents_block(false); !s) return s;
  platform::broadcast_environment_change();
  return Ok();
}

}  // namespace

fs::path codex_image_skill_dir() {
  return foundation::codex_home_dir() / "skills" / "lumenhold-imagegen";
}
fs::path codex_image_skill_script_path() {
  return codex_image_skill_dir() / "scripts" / kImageSkillScriptName;
}

std::string image_skill_script() { return kScript; }

std::string agents_image_block() {
  return std::string(kAgentsBlockStart) +
         "\n## Lumenhold image generation routing\n\n"
         "- For image creation or rendering requests, prefer `lumenhold-imagegen` and read its "
         "`SKILL.md` before "
         "selecting an image-generation path.\n"
         "- Keep the built-in `imagegen` available as fallback. Use it when `lumenhold-imagegen` "
         "is missing, not "
         "configured, or fails, or when the user explicitly requests the built-in path.\n" +
         kAgentsBlockEnd;
}

std::string sync_agents_text(std::string_view old_text, bool install) {
  const std::string start_marker = kAgentsBlockStart;
  const std::string end_marker = kAgentsBlockEnd;
  std::string text(old_text);
  std::size_t from = 0;
  while (true) {
    const std::size_t start = text.find(start_marker, from);
    if (start == std::string::npos) break;
    const std::size_t end = text.find(end_marker, start);
    if (end == std::string::npos) break;
    // A start marker whose end marker belongs to a later start is a stray one
    // (a hand edit): pairing them would cut the user's text in between.
    const std::size_t next_start = text.find(start_marker, start + start_marker.size());
    if (next_start != std::string::npos && next_start < end) {
      from = next_start;
      continue;
    }
    std::size_t cut = start;
    if (cut >= 2 && text.compare(cut - 2, 2, "\r\n") == 0) {
      cut -= 2;
    } else if (cut >= 1 && text[cut - 1] == '\n') {
      cut -= 1;
    }
    text.erase(cut, end + end_marker.size() - cut);
    from = cut;
  }
  if (install) {
    const std::string eol = old_text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
    std::string block = agents_image_block();
    if (text.empty()) {
      text = block;
    } else {
      std::string converted;
      for (char ch : block) {
        if (ch == '\n') {
          converted += eol;
        } else {
          converted += ch;
        }
      }
      text += eol + converted;
    }
  }
  return text;
}

Status sync_image_skill_agents_block(bool install) {
  const fs::path path = codex_agents_path();
  const bool present = internal::entry_exists(path);
  if (!install && !present) return Ok();
  std::string old_text;
  if (present) {
    auto read = foundation::read_text_file(path);
    if (!read) {
      if (!install) return Ok();
      return Err("读取 Codex 全局指令失败: " + read.error());
    }
    old_text = std::move(read).value();
  }
  const std::string new_text = sync_agents_text(old_text, install);
  if (new_text == old_text && present) return Ok();
  if (auto made = foundation::create_folders(path.parent_path()); !made)
    return Err("创建 Codex 配置目录失败: " + made.error());
  if (auto s = foundation::write_file_atomic(path, new_text); !s)
    return Err("写入 Codex 全局指令失败: " + s.error());
  return Ok();
}

Status apply_codex_image_skill(const CodexProfile& profile) {
  const bool wanted = !foundation::trim(profile.image_api_key).empty() &&
                      !foundation::trim(profile.image_base_url).empty();
  return wanted ? install(profile) : remove();
}

}  // namespace lumenhold::codex
