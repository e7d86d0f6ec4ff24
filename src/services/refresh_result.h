#pragma once

namespace selvarin {

// Outcome of one access-token refresh.
enum class RefreshResult {
    ok,           // a new access token (and maybe a new refresh token) is stored
    expired,      // the refresh token was refused, or none is held: the session is over
    networkError, // any other failure; the session may still be valid
};

} // namespace selvarin
