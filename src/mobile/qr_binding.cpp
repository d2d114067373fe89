/*
 * Makes the pictures for binding a channel by QR code and records the state of that binding on its
 * card. qr_png_data_url goes from text to a module matrix, a grey pixel buffer, PNG bytes in
 * memory and finally a data URL. image_data_url brings an image that is already base64 into the
 * same form. set_channel_qr_state works apart from both: it writes the given values in one store
 * update and returns a new snapshot.
 */
#include "mobile/qr_binding.h"

#include <png.h>
#include <qrencode.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "codex_toolbox/mobile_defaults.h"
#include "codex_toolbox/state_store.h"
#include "foundation/base64.h"
#include "foundation/clock.h"
#include "foundation/text.h"

namespace lumenhold::mobile {

using codex_toolbox::MobileChannelBinding;
using codex_toolbox::ToolboxState;
using foundation::Json;

namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// libpng's write callback: the io pointer is the output string given to png_set_write_fn, so no
// file is involved.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

void png_fail(png_structp png, png_const_charp message) {
  *static_cast<std::string*>(png_get_error_ptr(png)) = message ? message : "";
  // An error handler must not return to libpng. The jump lands at the setjmp in encode_grey_png,
  // with the message already stored.
  png_longjmp(png, 1);
}

// The grey image as PNG bytes; false with `error` set when libpng refuses.
bool encode_grey_png(const std::vector<std::uint8_t>& pixels, unsigned side, std::string& out,
                     std::string& error) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, png_fail, nullptr);
  if (!png) {
    error = "png_create_write_struct";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // setjmp gives 0 at first and 1 after png_fail's jump, so both failures share this cleanup. Keep
  // objects with destructors out of the code below, since the jump would skip them.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    if (error.empty()) error = "png_create_info_struct";
    return false;
  }
  png_set_write_fn(png, &out, png_append, nullptr);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (unsigned y = 0; y < side; ++y)
    png_write_row(png, const_cast<png_bytep>(pixels.data() + std::size_t{y} * side));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

Result<std::string> qr_png_data_url(std::string_view text) {
  const std::string data(text);
  // Version 0 lets the library choose the smallest symbol that fits. The length is passed along,
  // so a zero byte does not cut the text short.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeData(static_cast<int>(data.size()),
                        reinterpret_cast<const unsigned char*>(data.data()), 0, QR_ECLEVEL_M),
      QRcode_free);
  if (!code) return Err(std::string("生成二维码失败: ") + std::strerror(errno));
  const unsigned modules = static_cast<unsigned>(code->width);
  // Four light modules on each side form the quiet zone a scanner needs.
  const unsigned total = modules + 8;
  // Rounds up so that the picture is at least 240 pixels wide. Example: 21 modules give total 29,
  // scale (240 + 28) / 29 = 9 and side 261.
  const unsigned scale = std::max(1u, (240 + total - 1) / total);
  const unsigned side = total * scale;
  std::vector<std::uint8_t> pixels(std::size_t{side} * side, 255);
  for (unsigned my = 0; my < modules; ++my) {
    for (unsigned mx = 0; mx < modules; ++mx) {
      // Only the lowest bit of a module's byte tells dark from light; the others hold symbol
      // details.
      if (!(code->data[std::size_t{my} * modules + mx] & 1)) continue;
      // Paints one module as a square of `scale` pixels. Example: with scale 9 module (0, 0)
      // covers rows and columns 36 to 44.
      for (unsigned y = (my + 4) * scale; y < (my + 5) * scale; ++y)
        std::memset(pixels.data() + std::size_t{y} * side + (mx + 4) * scale, 0, scale);
    }
  }
  std::string png;
  std::string error;
  if (!encode_grey_png(pixels, side, png, error)) return Err("PNG 编码失败: " + error);
  return "data:image/png;base64," + foundation::base64_encode(png);
}

std::string image_data_url(std::string_view text) {
  const std::string trimmed = foundation::trim(text);
  if (starts_with(trimmed, "data:image/")) return trimmed;
  std::string b64;
  // Base64 may come wrapped over lines; the breaks have to go before the prefix is compared.
  for (char c : trimmed)
    if (c != '\n' && c != '\r' && c != ' ') b64 += c;
  const char* type = nullptr;
  // The type is judged by the leading characters alone and the rest is not checked; an unknown
  // start gives "".
  if (b64.size() >= 11 && starts_with(b64, "iVBORw0KGgo"))
    type = "image/png";
  else if (b64.size() < 4)
    type = nullptr;
  else if (starts_with(b64, "/9j/"))
    type = "image/jpeg";
  else if (b64.size() >= 6 && starts_with(b64, "R0lGOD"))
    type = "image/gif";
  else if (b64.size() >= 5 && starts_with(b64, "UklGR"))
    type = "image/webp";
  if (!type) return "";
  return std::string("data:") + type + ";base64," + b64;
}

Result<ToolboxSnapshot> set_channel_qr_state(std::string_view channel, std::string_view qr_status,
                                             std::string_view qr_url, std::string_view qr_data_url,
                                             std::string_view last_error) {
  const std::string name = codex_toolbox::normalize_channel_name(channel);
  Status saved = codex_toolbox::update_toolbox_state([&](ToolboxState& state) -> Status {
    MobileChannelBinding* card = codex_toolbox::find_channel_card(state.mobile_channels, name);
    if (!card) {
      state.mobile_channels.push_back(codex_toolbox::new_mobile_channel_binding(name));
      // Taken after push_back, which may move the cards to new storage.
      card = &state.mobile_channels.back();
    }
    card->qr_status = std::string(qr_status);
    card->qr_url = std::string(qr_url);
    card->qr_data_url = std::string(qr_data_url);
    card->last_error = std::string(last_error);
    const bool no_image = foundation::trim(qr_url).empty() && foundation::trim(qr_data_url).empty();
    // The device code goes with the link or picture, so it is dropped when both are blank.
    if (no_image) card->qr_device_code.clear();
    const std::string now = foundation::now_millis_string();
    // A status with a link or picture restarts the time. One without keeps an earlier start and
    // sets it only if blank; a blank status leaves it alone.
    if (!foundation::trim(qr_status).empty() &&
        (!no_image || foundation::trim(card->qr_started_at).empty()))
      card->qr_started_at = now;
    card->updated_at = now;
    return Ok();
  });
  if (!saved) return Err(saved.error());
  return codex_toolbox::build_codex_toolbox_snapshot();
}

}  // namespace lumenhold::mobile
