// A Secret Service that never answers: it owns org.freedesktop.secrets on the
// session bus and drops every call made to it, as a frozen keyring holds its
// callers until D-Bus gives up on each call (25 s). Prints "ready" once it
// owns the name; runs until killed.
//
// With --unlock-prompt it answers as far as an unlock prompt that nobody
// answers: it opens a plain session, finds one locked item for every search,
// and hands a prompt for each unlock or new item whose Completed signal never
// comes, so a caller that waits for the keyring waits for good.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kPromptPath = "/org/freedesktop/secrets/prompt/p1";

// Answers one call on the main loop: as far as the prompt, or not at all.
gboolean answer_call(gpointer data) {
  auto* message = static_cast<GDBusMessage*>(data);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const char* member = g_dbus_message_get_member(message);
  GDBusMessage* reply = nullptr;
  if (std::strcmp(member, "GetAll") == 0) {
    const gchar* iface = nullptr;
    g_variant_get(g_dbus_message_get_body(message), "(&s)", &iface);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    const bool item = std::strcmp(iface, "org.freedesktop.Secret.Item") == 0;
    if (item || std::strcmp(iface, "org.freedesktop.Secret.Collection") == 0) {
      // A locked item, in an unlocked collection that takes new ones.
      g_variant_builder_add(&props, "{sv}", "Locked", g_variant_new_boolean(item));
      g_variant_builder_add(&props, "{sv}", "Label", g_variant_new_string("Lumenhold"));
      g_variant_builder_add(&props, "{sv}", "Created", g_variant_new_uint64(0));
      g_variant_builder_add(&props, "{sv}", "Modified", g_variant_new_uint64(0));
      if (item) {
        g_variant_builder_add(&props, "{sv}", "Attributes",
                              g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0));
      } else {
        g_variant_builder_add(&props, "{sv}", "Items", g_variant_new_objv(nullptr, 0));
      }
    } else if (std::strcmp(iface, "org.freedesktop.Secret.Service") == 0) {
      g_variant_builder_add(&props, "{sv}", "Collections", g_variant_new_objv(nullptr, 0));
    }
    reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(a{sv})", &props));
  } else if (std::strcmp(member, "OpenSession") == 0) {
    const gchar* algorithm = nullptr;
    GVariant* input = nullptr;
    g_variant_get(g_dbus_message_get_body(message), "(&sv)", &algorithm, &input);
    if (std::strcmp(algorithm, "plain") == 0) {
      reply = g_dbus_message_new_method_reply(message);
      g_dbus_message_set_body(reply, g_variant_new("(vo)", g_variant_new_string(""),
                                                   "/org/freedesktop/secrets/session/s1"));
    } else {
      reply = g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.NotSupported",
                                              "only plain");
    }
    g_variant_unref(input);
  } else if (std::strcmp(member, "SearchItems") == 0) {
    const gchar* unlocked[] = {nullptr};
    const gchar* locked[] = {"/org/freedesktop/secrets/collection/login/i1", nullptr};
    reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(^ao^ao)", unlocked, locked));
  } else if (std::strcmp(member, "Unlock") == 0) {
    const gchar* unlocked[] = {nullptr};
    reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(^aoo)", unlocked, kPromptPath));
  } else if (std::strcmp(member, "ReadAlias") == 0) {
    reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply,
                            g_variant_new("(o)", "/org/freedesktop/secrets/collection/login"));
  } else if (std::strcmp(member, "CreateItem") == 0) {
    reply = g_dbus_message_new_method_reply(message);
    g_dbus_message_set_body(reply, g_variant_new("(oo)", "/", kPromptPath));
  } else if (std::strcmp(member, "Prompt") == 0) {
    reply = g_dbus_message_new_method_reply(message);  // and Completed never follows
  }
  if (reply != nullptr) {
    g_dbus_connection_send_message(bus, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
  }
  g_object_unref(message);
  g_object_unref(bus);
  return G_SOURCE_REMOVE;
}

bool answer_to_the_prompt = false;

GDBusMessage* take_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    if (answer_to_the_prompt) {
      g_idle_add(answer_call, message);  // the filter's reference goes with it
    } else {
      g_object_unref(message);
    }
    return nullptr;
  }
  return message;
}

}  // namespace

int main(int argc, char** argv) {
  answer_to_the_prompt = argc > 1 && std::strcmp(argv[1], "--unlock-prompt") == 0;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "silent_keyring: %s\n", error->message);
    return 1;
  }
  constexpr guint32 kDoNotQueue = 4;
  constexpr guint32 kPrimaryOwner = 1;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.secrets", kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "silent_keyring: %s\n", error->message);
    return 1;
  }
  guint32 owned = 0;
  g_variant_get(reply, "(u)", &owned);
  g_variant_unref(reply);
  if (owned != kPrimaryOwner) return 1;
  g_dbus_connection_add_filter(bus, take_calls, nullptr, nullptr);
  std::puts("ready");
  std::fflush(stdout);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
