#pragma once

// The masking of credentials in the lines of the report's log sections.

#include <string>
#include <string_view>

namespace report {

// The line with three-part tokens ("eyJ….….…") and bearer credentials (the word, blanks or tabs,
// the credential) masked; where neither matches, also the value of a key that names a secret (the
// Authorization, Proxy-Authorization, Cookie and Set-Cookie headers, or a word ending in password,
// passwd, pwd, secret, token, api_key, apikey, access_key, secret_key, private_key, session,
// sessionid or session_id; in any case, "-" and "_" alike, quoted, with escaped quotes or not,
// before "=" or ":"; as a "-" or "--" flag, the next word), the word after "bearer:", "bearer="
// or "bearer%20", and the user-info of a URL ("://", JSON's ":\/\/" or "%3A%2F%2F") up to the
// last "@" that has a ":" before it.
std::string redact(std::string_view line);

}  // namespace report
