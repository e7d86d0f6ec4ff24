#pragma once

#include "service_config.h"

class AccountStore;
class CallStore;
class Clock;
class Database;
class GroupStore;
class MailSink;
class MediaStore;
class MessageStore;
class RateLimiter;
class SocketHub;
class TokenService;

// The parts of one running service, handed to the request handlers and the socket hub.
// ChatServer owns them all; this only points at them.
struct ServiceContext {
    ServiceConfig config;
    Clock* clock = nullptr;
    Database* db = nullptr;
    TokenService* tokens = nullptr;
    MailSink* mail = nullptr;
    AccountStore* accounts = nullptr;
    MessageStore* messages = nullptr;
    GroupStore* groups = nullptr;
    MediaStore* media = nullptr;
    CallStore* calls = nullptr;
    SocketHub* hub = nullptr;
    RateLimiter* attemptsByEmail = nullptr;
    RateLimiter* attemptsByAddress = nullptr;
    QByteArray mediaRoomSecret;
};
