// The probe's log: one JSON object a line, each written as soon as it is made.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace probe {

std::string utf8(const std::wstring& w);
// Widens each char by itself with no decoding, so it fits plain ASCII such as event names.
std::wstring widen(const char* a);

// Grows the object as text in s_: the constructor opens the brace and writes the event, the adders
// append members in call order, and line() closes it. A repeated key is written again, not
// replaced.
class Json {
  public:
    explicit Json(const char* event) {
        s_ = "{";
        str("event", event);
    }
    Json& str(const char* k, const std::wstring& v) {
        key(k);
        quote(utf8(v));
        return *this;
    }
    // v is taken as UTF-8 already and must not be null, since quote() makes a std::string of it.
    Json& str(const char* k, const char* v) {
        key(k);
        quote(v);
        return *this;
    }
    Json& num(const char* k, long long v) {
        key(k);
        s_ += std::to_string(v);
        return *this;
    }
    Json& flag(const char* k, bool v) {
        key(k);
        s_ += v ? "true" : "false";
        return *this;
    }
    Json& strs(const char* k, const std::vector<std::wstring>& v) {
        key(k);
        s_ += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i)
                s_ += ',';
            quote(utf8(v[i]));
        }
        s_ += ']';
        return *this;
    }
    Json& nums(const char* k, const std::vector<long long>& v) {
        key(k);
        s_ += '[';
        for (size_t i = 0; i < v.size(); ++i) {
            if (i)
                s_ += ',';
            s_ += std::to_string(v[i]);
        }
        s_ += ']';
        return *this;
    }
    Json& pair(const char* k, long long a, long long b) {
        key(k);
        s_ += '[' + std::to_string(a) + ',' + std::to_string(b) + ']';
        return *this;
    }
    // Closes a copy, so s_ stays open and more members can still be added.
    std::string line() const {
        return s_ + "}\n";
    }

  private:
    // A size above 1 means something follows the opening brace: the first member gets no comma,
    // later ones do.
    void key(const char* k) {
        if (s_.size() > 1)
            s_ += ',';
        quote(k);
        s_ += ':';
    }
    void quote(const std::string& u) {
        s_ += '"';
        for (unsigned char c : u) {
            switch (c) {
            case '"':
                s_ += "\\\"";
                break;
            case '\\':
                s_ += "\\\\";
                break;
            case '\n':
                s_ += "\\n";
                break;
            case '\r':
                s_ += "\\r";
                break;
            case '\t':
                s_ += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    s_ += buf;
                } else {
                    s_ += (char)c;
                }
            }
        }
        s_ += '"';
    }
    std::string s_;
};

// Stays INVALID_HANDLE_VALUE until wmain opens the log, which must come before the first emit().
extern HANDLE g_log;

void emit(const Json& j);

// The time now on the clock the program's own log reads (the system time, UTC), in
// microseconds since 1970: a press and the program's marks can be put in one order.
long long utc_us();

} // namespace probe
