#pragma once

#include <QJsonObject>

namespace selvarin {
class ChatMessage;
class CallProvider;
struct CallLog;
struct Contact;
struct Group;
struct LastMessage;
struct MessageSearchResult;
} // namespace selvarin

namespace selvarin::cli {

// The records as the command line prints them: lower snake case keys like the
// service's own, absent values as null, and never anything secret (the call
// state's room token is not part of it).
QJsonObject recordJson(const Contact& contact);
QJsonObject recordJson(const Group& group);
QJsonObject recordJson(const LastMessage& last);
QJsonObject recordJson(const ChatMessage& message);
QJsonObject recordJson(const MessageSearchResult& hit);
QJsonObject recordJson(const CallLog& log);
// The call state object's current state.
QJsonObject callStateJson(const CallProvider& calls);

} // namespace selvarin::cli
