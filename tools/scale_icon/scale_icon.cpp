// Build-time tool: writes the program icon at one of the icon theme's sizes.
//   lh_scale_icon SOURCE.png SIZE OUT.png
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>

// Scales an image to a square PNG of the requested size, without keeping the aspect ratio. atoi
// yields 0 for text that is no number, so the range check rejects that too. Scaling can fail
// without setting a GError, hence the fallback message; both pixbufs are released on either
// outcome.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: lh_scale_icon SOURCE.png SIZE OUT.png\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0 || size > 1024) {
    std::fprintf(stderr, "lh_scale_icon: bad size %s\n", argv[2]);
    return 2;
  }
  GError* error = nullptr;
  GdkPixbuf* source = gdk_pixbuf_new_from_file(argv[1], &error);
  if (!source) {
    std::fprintf(stderr, "lh_scale_icon: %s\n", error->message);
    return 1;
  }
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(source, size, size, GDK_INTERP_HYPER);
  const gboolean saved = scaled && gdk_pixbuf_save(scaled, argv[3], "png", &error, nullptr);
  if (!saved)
    std::fprintf(stderr, "lh_scale_icon: %s\n", error ? error->message : "scaling failed");
  if (scaled) g_object_unref(scaled);
  g_object_unref(source);
  return saved ? 0 : 1;
}
