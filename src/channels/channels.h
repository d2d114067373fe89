// The chat channels: one room each (wechat/, qq/, lark/) holding the
// channel's texts, inbound reading, replies, credential fields, runner and
// the descriptor that tells the mobile bridge all of it, and the Node.js
// connector runtime that the QQ and Lark runners share
// (connector_runtime.h).
#pragma once

namespace lumenhold::mobile {
class MobileBridge;
}  // namespace lumenhold::mobile

namespace lumenhold::channels {

// Registers the descriptors of Lark, QQ and WeChat, in that order (the
// order the remote starts, stops and watches them in), with `bridge`, each
// over a fresh connection of its room that hands its messages to `bridge`.
// The shell calls it once at start-up, before any command runs.
void register_chat_channels(mobile::MobileBridge& bridge);

}  // namespace lumenhold::channels
