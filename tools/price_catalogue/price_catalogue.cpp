/*
 * Turns a folder of per-model TOML files into one JSON price document. build_price_document walks
 * the providers in a fixed order and calls read_model for each file; price_of and rates_of check
 * the numbers, and the JSON is put together once every model is known. All file bytes pass through
 * one Reader, whose running buffer becomes the digest, so the digest has to be taken after the
 * last read. A fault in a file ends the build with an error, while a file without usable prices
 * only adds a note.
 */
#include "price_catalogue/price_catalogue.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include <toml++/toml.h>
#include <nlohmann/json.hpp>

#include "foundation/ascii.h"
#include "foundation/digest.h"
#include "foundation/files.h"

namespace lumenhold::tools {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kSource = "https://models.dev";
constexpr const char* kApi = "https://models.dev/api.json";
constexpr const char* kLicense = "MIT";

const std::vector<std::string> kNotes = {
    "Prices are first-party list prices in US dollars per million tokens.",
    "`input` is fresh input only; cache reads and cache writes are billed separately.",
    "A missing cache price is null, never zero.",
    "The 1-hour cache-write price of the anthropic entries is twice their input price; other "
    "providers keep it null.",
    "A tier applies when the prompt is greater than `above`, the highest exceeded tier winning; "
    "reasoning, audio, fast or priority modes and regional surcharges are not applied."};

// The cache prices are optional so that an absent price stays distinct from a price of 0; input
// and output are mandatory, which rates_of ensures.
struct Rates {
  double input = 0;
  double output = 0;
  std::optional<double> cache_read;
  std::optional<double> cache_write;
};

struct Model {
  std::string id;
  std::string provider;
  Rates rates;
  // Pairs of prompt size and rates, in ascending size once read_model has sorted them.
  std::vector<std::pair<std::uint64_t, Rates>> tiers;
};

// The length test comes first and keeps the indexing and substr calls in range. This checks the
// layout, not the calendar.
bool valid_date(const std::string& d) {
  return d.size() == 10 && d[4] == '-' && d[7] == '-' &&
         foundation::is_ascii_digits(std::string_view(d).substr(0, 4)) &&
         foundation::is_ascii_digits(std::string_view(d).substr(5, 2)) &&
         foundation::is_ascii_digits(std::string_view(d).substr(8, 2));
}

// A price: a non-negative integer or float.
Result<std::optional<double>> price_of(const toml::table& t, const char* key,
                                       const std::string& where) {
  // There are three outcomes: a missing key gives an empty optional, a bad value an error, and
  // anything else the price, 0 included.
  const toml::node* n = t.get(key);
  if (!n) return std::optional<double>();
  double v = 0;
  if (const auto* i = n->as_integer()) {
    v = static_cast<double>(i->get());
  } else if (const auto* f = n->as_floating_point()) {
    v = f->get();
  } else {
    return Err(where + ": " + key + " is not a number");
  }
  // TOML floats may be inf or nan, and JSON has no form for either, so they are refused together
  // with negative values.
  if (!std::isfinite(v) || v < 0) return Err(where + ": " + key + " is not a price");
  return std::optional<double>(v);
}

// The prices of one [cost] table or one tier; absent without input or output.
Result<std::optional<Rates>> rates_of(const toml::table& t, const std::string& where) {
  Rates r;
  auto input = price_of(t, "input", where);
  if (!input) return std::move(input).take_error();
  auto output = price_of(t, "output", where);
  if (!output) return std::move(output).take_error();
  auto read = price_of(t, "cache_read", where);
  if (!read) return std::move(read).take_error();
  auto write = price_of(t, "cache_write", where);
  if (!write) return std::move(write).take_error();
  // Tested only after all four keys were read, so a malformed cache price is an error even in a
  // table that lacks input or output.
  if (!*input || !*output) return std::optional<Rates>();
  r.input = **input;
  r.output = **output;
  r.cache_read = *read;
  r.cache_write = *write;
  return std::optional<Rates>(r);
}

// Whole prices as integers, the rest in their shortest form.
Json number(double v) {
  // 3.0 is written as 3 and 0.25 stays 0.25. Below 1e15 a whole double converts to a 64-bit
  // integer without loss or overflow.
  if (std::floor(v) == v && std::fabs(v) < 1e15) return static_cast<std::int64_t>(v);
  return v;
}
Json number_or_null(const std::optional<double>& v) { return v ? number(*v) : Json(nullptr); }

Json rates_json(const Rates& r, bool anthropic) {
  Json j = Json::object();
  j["input"] = number(r.input);
  j["output"] = number(r.output);
  j["cacheRead"] = number_or_null(r.cache_read);
  j["cacheCreation"] = number_or_null(r.cache_write);
  // Derived rather than read: an input price of 3 gives 6. Tiers go through here too, so each tier
  // doubles its own input price, not the base one.
  j["cacheCreation1h"] = anthropic ? number(2 * r.input) : Json(nullptr);
  return j;
}

// A file that holds only the path of another model file.
std::optional<std::string> link_text(const std::string& bytes) {
  std::string t = bytes;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' ')) t.pop_back();
  // A TOML key needs '=' and a table header '[', so a single line with neither that ends in .toml
  // is taken as a path, for example "../../openai/models/a.toml".
  if (t.empty() || t.find_first_of("\n=[") != std::string::npos || !t.ends_with(".toml"))
    return std::nullopt;
  return t;
}

// Compares whole path components, so /data/snapshot2 is not inside /data/snap, as it would be with
// a string prefix. Both paths must be canonical already, or a ".." could step out of the root
// unnoticed.
bool inside(const fs::path& root, const fs::path& p) {
  const auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

class Reader {
 public:
  explicit Reader(fs::path root) : root_(fs::weakly_canonical(root)) {}

  // The bytes of a file, counted into the digest.
  Result<std::string> read(const fs::path& file) {
    auto bytes = foundation::read_file(file);
    if (!bytes) return Err(foundation::path_text(file) + ": " + bytes.error());
    // The path is relative to the root, so the digest does not depend on where the snapshot lies
    // on disk. The NUL bytes mark where path and content end.
    digest_input_ += fs::relative(file, root_).generic_string();
    digest_input_.push_back('\0');
    digest_input_ += *bytes;
    digest_input_.push_back('\0');
    return bytes;
  }
  const fs::path& root() const { return root_; }
  std::string digest() const { return foundation::sha256_hex(digest_input_); }

 private:
  fs::path root_;
  std::string digest_input_;
};

// An error stops the whole build, an empty optional means the file was skipped with a note, and a
// value is a priced model.
Result<std::optional<Model>> read_model(Reader& reader, const fs::path& file,
                                        const std::string& provider,
                                        std::vector<std::string>& notes) {
  const std::string where = fs::relative(file, reader.root()).generic_string();
  auto bytes = reader.read(file);
  if (!bytes) return std::move(bytes).take_error();
  std::string text = std::move(*bytes);
  // Followed for one step only: the target's text goes straight to the TOML parser. Both the link
  // and its target enter the digest.
  if (const auto link = link_text(text)) {
    const fs::path target = fs::weakly_canonical(file.parent_path() / *link);
    std::error_code ec;
    if (!inside(reader.root(), target) || !fs::is_regular_file(target, ec)) {
      notes.push_back(where + ": skipped, a link to " + *link + " outside the snapshot");
      return std::optional<Model>();
    }
    auto linked = reader.read(target);
    if (!linked) return std::move(linked).take_error();
    text = std::move(*linked);
  }
  toml::table doc;
  try {
    doc = toml::parse(text, where);
  } catch (const toml::parse_error& e) {
    return Err(where + ": not TOML: " + std::string(e.description()));
  }
  const toml::table* cost = doc.get_as<toml::table>("cost");
  if (!cost) {
    notes.push_back(where + ": skipped, no prices");
    return std::optional<Model>();
  }
  auto base = rates_of(*cost, where);
  if (!base) return std::move(base).take_error();
  if (!*base) {
    notes.push_back(where + ": skipped, no input or output price");
    return std::optional<Model>();
  }
  Model m;
  // The id comes from the link's own file name, not the target's, so one target can supply prices
  // under several ids.
  m.id = foundation::ascii_lower(file.stem().string());
  m.provider = provider;
  m.rates = **base;
  if (const toml::node* tiers = cost->get("tiers")) {
    const toml::array* list = tiers->as_array();
    if (!list) return Err(where + ": cost.tiers is not a list of tables");
    for (const toml::node& node : *list) {
      const toml::table* tier = node.as_table();
      const toml::table* size_of = tier ? tier->get_as<toml::table>("tier") : nullptr;
      // get_as matches the exact TOML type, so size must be an integer; 200000.0 is refused.
      const toml::value<std::int64_t>* size =
          size_of ? size_of->get_as<std::int64_t>("size") : nullptr;
      // The sign is tested before the cast below, which would turn -1 into a huge threshold.
      if (!size || size->get() < 0) return Err(where + ": a tier without tier.size");
      // A tier inherits nothing from the base rates: without its own cache_read, that price is
      // null even if the base has one.
      auto rates = rates_of(*tier, where);
      if (!rates) return std::move(rates).take_error();
      if (!*rates) return Err(where + ": a tier without its input or output price");
      m.tiers.emplace_back(static_cast<std::uint64_t>(size->get()), **rates);
    }
    std::stable_sort(m.tiers.begin(), m.tiers.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // The audio and reasoning prices are known but deliberately unused, so they raise no note. Any
  // other key does, which shows when the catalogue gains a new kind of price.
  for (const auto& [key, value] : *cost) {
    static const std::set<std::string_view> kKnown = {"input",        "output",   "cache_read",
                                                      "cache_write",  "tiers",    "input_audio",
                                                      "output_audio", "reasoning"};
    if (!kKnown.count(key.str()))
      notes.push_back(where + ": cost." + std::string(key.str()) + " is not read");
  }
  return std::optional<Model>(std::move(m));
}

}  // namespace

// This order also decides the order of reading, hence the digest, and which provider keeps an id
// that occurs twice. Changing it can change all three.
const std::vector<std::string>& price_catalogue_provider_order() {
  static const std::vector<std::string> order = {
      "anthropic", "openai",  "google",  "xai",     "deepseek", "moonshotai", "zhipuai",
      "minimax",   "mistral", "alibaba", "stepfun", "xiaomi",   "volcengine", "cohere"};
  return order;
}

Result<PriceCatalogueOutput> build_price_document(const fs::path& catalogue,
                                                  const std::string& date) {
  if (!valid_date(date)) return Err("the snapshot date must be YYYY-MM-DD: " + date);
  Reader reader(catalogue);
  const fs::path providers_dir = reader.root() / "providers";
  std::error_code ec;
  if (!fs::is_directory(providers_dir, ec))
    return Err(foundation::path_text(providers_dir) + ": not a folder");

  PriceCatalogueOutput out;
  std::vector<Model> models;
  std::set<std::string> ids;
  std::vector<std::string> covered;
  const auto& order = price_catalogue_provider_order();
  // This pass only reports folders that the fixed list leaves out; nothing is read from them.
  for (const auto& entry : fs::directory_iterator(providers_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && std::find(order.begin(), order.end(), name) == order.end())
      out.notes.push_back("providers/" + name + ": skipped, not a provider of the document");
  }
  for (const std::string& provider : order) {
    const fs::path dir = providers_dir / provider / "models";
    if (!fs::is_directory(dir, ec)) {
      out.notes.push_back("providers/" + provider + ": not in the snapshot");
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".toml") files.push_back(e.path());
    // Directory iteration has no defined order, and the digest depends on the order of reading.
    std::sort(files.begin(), files.end());
    std::vector<Model> own;
    for (const fs::path& file : files) {
      auto m = read_model(reader, file, provider, out.notes);
      if (!m) return std::move(m).take_error();
      if (!*m) continue;
      // The set spans all providers, so the first one in the order keeps the id. Ids are lower
      // case by now, so A.toml and a.toml collide.
      if (!ids.insert((*m)->id).second) {
        out.notes.push_back(fs::relative(file, reader.root()).generic_string() + ": skipped, " +
                            (*m)->id + " is listed already");
        continue;
      }
      own.push_back(std::move(**m));
    }
    // Sorting the files was not enough: a-b.toml comes before a.toml because '-' precedes '.', yet
    // the id a comes before a-b.
    std::sort(own.begin(), own.end(), [](const Model& a, const Model& b) { return a.id < b.id; });
    if (own.empty()) {
      out.notes.push_back("providers/" + provider + ": no priced model");
      continue;
    }
    covered.push_back(provider);
    for (auto& m : own) models.push_back(std::move(m));
  }

  // ordered_json keeps insertion order, so the order of these assignments is the order of the keys
  // in the document.
  Json doc = Json::object();
  doc["source"] = kSource;
  doc["api"] = kApi;
  doc["license"] = kLicense;
  doc["date"] = date;
  doc["sourceSha256"] = reader.digest();
  doc["currency"] = "USD";
  doc["unit"] = "perMillionTokens";
  doc["providers"] = covered;
  doc["notes"] = kNotes;
  Json list = Json::array();
  for (const Model& m : models) {
    const bool anthropic = m.provider == "anthropic";
    Json e = Json::object();
    e["model"] = m.id;
    e["provider"] = m.provider;
    e["rates"] = rates_json(m.rates, anthropic);
    // The key is left out for a model without tiers, rather than written as an empty list.
    if (!m.tiers.empty()) {
      Json tiers = Json::array();
      for (const auto& [above, rates] : m.tiers)
        tiers.push_back(Json{{"above", above}, {"rates", rates_json(rates, anthropic)}});
      e["tiers"] = std::move(tiers);
    }
    list.push_back(std::move(e));
  }
  doc["models"] = std::move(list);
  out.models = models.size();
  out.document = doc.dump(2) + "\n";
  return out;
}

}  // namespace lumenhold::tools
