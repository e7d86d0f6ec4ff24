/*
 * Defines the logging categories declared in core/log.h, each with a selvarin-prefixed name, so Qt
 * logging rules can turn one area on or off at a time.
 */
#include "core/log.h"

Q_LOGGING_CATEGORY(lcApp, "selvarin.app")
Q_LOGGING_CATEGORY(lcApi, "selvarin.api")
Q_LOGGING_CATEGORY(lcAuth, "selvarin.auth")
Q_LOGGING_CATEGORY(lcStorage, "selvarin.storage")
Q_LOGGING_CATEGORY(lcWs, "selvarin.ws")
Q_LOGGING_CATEGORY(lcChat, "selvarin.chat")
Q_LOGGING_CATEGORY(lcNotify, "selvarin.notify")
Q_LOGGING_CATEGORY(lcCall, "selvarin.call")
Q_LOGGING_CATEGORY(lcUpdate, "selvarin.update")
Q_LOGGING_CATEGORY(lcPlatform, "selvarin.platform")
