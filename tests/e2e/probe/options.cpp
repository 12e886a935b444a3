/*
 * Turns the probe's arguments into an Options and prepares what CreateProcessW needs from them.
 * parse_args walks the arguments once, handing those that are not options to parse_step and
 * joining the program's own arguments through quote_arg. A false result from either parser makes
 * wmain print the usage and exit with 64. build_env runs later, and only when --env was given. The
 * functions share no state: results go into the caller's objects or are returned.
 */
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <utility>

namespace probe {

namespace {

bool ieq(const std::wstring& a, const wchar_t* b) {
    return _wcsicmp(a.c_str(), b) == 0;
}

// Accepts digits only, so signs and spaces fail. Nine digits at most keeps the value at or below
// 999999999, which fits an int; out is untouched on failure.
bool parse_int(const std::wstring& s, int& out) {
    if (s.empty() || s.size() > 9)
        return false;
    for (wchar_t c : s)
        if (c < L'0' || c > L'9')
            return false;
    out = _wtoi(s.c_str());
    return true;
}

} // namespace

// On false, st may be half filled, so the caller must drop it. Forms with a fixed prefix are tried
// before the '@' form, so a path that contains '@' stays whole.
bool parse_step(const std::wstring& t, Step& st) {
    st.text = t;
    if (t.compare(0, 4, L"box:") == 0) {
        st.kind = StepKind::Box;
        std::wstring a = t.substr(4);
        // "box:Yes+shift" splits into button "Yes" and modifier "shift"; an unknown or empty
        // modifier fails the step.
        size_t plus = a.find(L'+');
        if (plus != std::wstring::npos) {
            std::wstring mod = a.substr(plus + 1);
            a.resize(plus);
            if (ieq(mod, L"shift"))
                st.shift = Shift::Hold;
            else if (ieq(mod, L"tap"))
                st.shift = Shift::Tap;
            else
                return false;
        }
        // Case is ignored here, but the logged answer has one fixed spelling: "box:YES" is logged
        // as "Yes". For close the button id stays 0, which do_box answers with WM_CLOSE.
        if (ieq(a, L"yes"))
            st.button = IDYES, st.answer = L"Yes";
        else if (ieq(a, L"no"))
            st.button = IDNO, st.answer = L"No";
        else if (ieq(a, L"ok"))
            st.button = IDOK, st.answer = L"OK";
        else if (ieq(a, L"close"))
            st.button = 0, st.answer = L"close";
        else
            return false;
        return true;
    }
    if (t.compare(0, 7, L"picker:") == 0) {
        st.kind = StepKind::Picker;
        std::wstring a = t.substr(7);
        if (ieq(a, L"ok"))
            st.button = IDOK, st.answer = L"OK";
        else if (ieq(a, L"cancel"))
            st.button = IDCANCEL, st.answer = L"Cancel";
        else
            return false;
        return true;
    }
    if (t == L"dialog") {
        st.kind = StepKind::Dialog;
        return true;
    }
    // A bare watch leaves path empty, and do_watch then logs positions without measuring files.
    if (t == L"watch") {
        st.kind = StepKind::Watch;
        return true;
    }
    for (auto [prefix, kind] : {std::pair<const wchar_t*, StepKind>{L"watch:", StepKind::Watch},
                                {L"until:", StepKind::Until},
                                {L"mark:", StepKind::Mark}}) {
        size_t n = wcslen(prefix);
        // A prefix with nothing after it is not taken here; "until:" goes on to the '@' search and
        // fails there.
        if (t.compare(0, n, prefix) == 0 && t.size() > n) {
            st.kind = kind;
            st.path = t.substr(n);
            return true;
        }
    }
    // "cancel*3@40" gives at = 40, then how = "cancel*3", which splits into count = 3 and
    // "cancel". Without a star, count keeps its default of 1.
    size_t atp = t.find(L'@');
    if (atp == std::wstring::npos || !parse_int(t.substr(atp + 1), st.at))
        return false;
    std::wstring how = t.substr(0, atp);
    size_t star = how.find(L'*');
    if (star != std::wstring::npos) {
        if (!parse_int(how.substr(star + 1), st.count) || st.count < 1)
            return false;
        how.resize(star);
    }
    st.kind = StepKind::Press;
    if (how == L"cancel")
        st.press = Press::Cancel;
    else if (how == L"esc")
        st.press = Press::Esc;
    else if (how == L"closebox")
        st.press = Press::CloseBox;
    else
        return false;
    st.answer = how;
    return true;
}

void usage() {
    fwprintf(stderr,
             L"usage: probe.exe --log LOGFILE [--timeout-ms N] [--env NAME=VALUE]... "
             L"[--shot-dir DIR] [--cwd DIR] [--shift-hold-ms N] [--swap PATH AWAY OTHER] STEP... "
             L"(-- PROGRAM [ARGS...] | --cmdline LINE)\n"
             L"steps: box:Yes|No|OK|close[+shift|+tap]  picker:OK|Cancel  dialog  watch[:PATH]  "
             L"cancel[*N]@P  esc[*N]@P  closebox[*N]@P  until:FILE  mark:FILE\n");
}

// The rules CommandLineToArgvW and the C runtime use to split a command line.
std::wstring quote_arg(const std::wstring& a) {
    // An empty argument still needs quotes, or it would vanish from the command line.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return a;
    std::wstring q = L"\"";
    // Backslashes are special only before a quote, so each run is counted first and written once
    // the next character is known.
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < a.size() && a[i] == L'\\')
            ++i, ++slashes;
        if (i == a.size()) {
            q.append(slashes * 2, L'\\');
            break;
        }
        if (a[i] == L'"')
            q.append(slashes * 2 + 1, L'\\');
        else
            q.append(slashes, L'\\');
        q += a[i];
    }
    q += L'"';
    return q;
}

// Stops at the first bad argument, leaving o partly filled. The program must be given exactly
// once, by "--" or --cmdline, and --log is required; an empty step list is accepted.
bool parse_args(int argc, wchar_t** argv, Options& o) {
    int i = 1;
    // Moves the shared index onto the value, so the loop's own increment then steps past it. The
    // value is taken even if it starts with "--".
    auto need = [&](std::wstring& out) {
        if (i + 1 >= argc)
            return false;
        out = argv[++i];
        return true;
    };
    for (; i < argc; ++i) {
        std::wstring a = argv[i], v;
        int n = 0;
        if (a == L"--") {
            if (o.have_cmdline || i + 1 >= argc)
                return false;
            // Everything after "--" belongs to the program, so it is quoted to split back into the
            // same arguments; --cmdline is passed on as written.
            for (int k = i + 1; k < argc; ++k) {
                if (k > i + 1)
                    o.cmdline += L' ';
                o.cmdline += quote_arg(argv[k]);
            }
            o.have_cmdline = true;
            break;
        } else if (a == L"--log") {
            if (!need(o.log))
                return false;
        } else if (a == L"--timeout-ms" || a == L"--shift-hold-ms") {
            if (!need(v) || !parse_int(v, n))
                return false;
            (a == L"--timeout-ms" ? o.timeout_ms : o.shift_hold_ms) = (DWORD)n;
        } else if (a == L"--env") {
            // The name must not be empty, but the value may be: "NAME=" asks build_env to remove
            // the variable.
            if (!need(v) || v.find(L'=') == std::wstring::npos || v[0] == L'=')
                return false;
            o.env.push_back(v);
        } else if (a == L"--shot-dir") {
            if (!need(o.shot_dir))
                return false;
        } else if (a == L"--cwd") {
            if (!need(o.cwd))
                return false;
        } else if (a == L"--swap") {
            if (!need(o.swap_path) || !need(o.swap_away) || !need(o.swap_other))
                return false;
        } else if (a == L"--cmdline") {
            if (o.have_cmdline || !need(o.cmdline))
                return false;
            o.have_cmdline = true;
        } else if (a.compare(0, 2, L"--") == 0) {
            // A mistyped option is refused here and not tried as a step.
            return false;
        } else {
            Step st;
            if (!parse_step(a, st)) {
                fwprintf(stderr, L"probe: bad step '%ls'\n", a.c_str());
                return false;
            }
            o.steps.push_back(st);
        }
    }
    return !o.log.empty() && o.have_cmdline;
}

// The parent's environment with the --env variables replaced or added; an empty value removes
// the variable. Kept sorted by name, as Windows expects of an environment block.
std::vector<wchar_t> build_env(const std::vector<std::wstring>& extra) {
    std::vector<std::wstring> vars;
    wchar_t* base = GetEnvironmentStringsW();
    for (wchar_t* p = base; *p; p += wcslen(p) + 1)
        vars.push_back(p);
    FreeEnvironmentStringsW(base);
    // The search starts at index 1 because Windows keeps entries such as "=C:=C:\dir", whose names
    // begin with '='.
    auto name_of = [](const std::wstring& e) { return e.substr(0, e.find(L'=', 1)); };
    for (const std::wstring& e : extra) {
        std::wstring name = name_of(e);
        // Names match without regard to case, and earlier --env entries are erased too, so the
        // last one for a name wins.
        vars.erase(std::remove_if(vars.begin(), vars.end(),
                                  [&](const std::wstring& v) {
                                      return _wcsicmp(name_of(v).c_str(), name.c_str()) == 0;
                                  }),
                   vars.end());
        // "A=" has size 2, not above 1 + 1, so it is only removed; "A=1" has size 3 and is added.
        if (e.size() > name.size() + 1)
            vars.push_back(e);
    }
    std::stable_sort(vars.begin(), vars.end(), [&](const std::wstring& a, const std::wstring& b) {
        return _wcsicmp(name_of(a).c_str(), name_of(b).c_str()) < 0;
    });
    std::vector<wchar_t> block;
    for (const std::wstring& v : vars)
        block.insert(block.end(), v.c_str(), v.c_str() + v.size() + 1);
    // Each string carries its own terminator and one more ends the block. An empty block needs
    // two, and the result is never empty, so wmain can read an empty vector as "inherit the
    // environment".
    block.push_back(L'\0');
    if (vars.empty())
        block.push_back(L'\0');
    return block;
}

} // namespace probe
