// The probe's command line: the steps to take and how to start the program under test.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace probe {

enum class StepKind { Box, Picker, Dialog, Press, Watch, Until, Mark };
enum class Press { Cancel, Esc, CloseBox };
enum class Shift { None, Hold, Tap };

struct Step {
    std::wstring text;
    StepKind kind = StepKind::Box;
    int button = 0; // dialog command id; 0 = WM_CLOSE for a box
    std::wstring answer;
    Shift shift = Shift::None;
    Press press = Press::Cancel;
    int count = 1;
    int at = 0;
    // until, mark: the file waited for or made; watch: what to measure beside the bar.
    std::wstring path;
};

struct Options {
    std::wstring log;
    DWORD timeout_ms = 60000;
    DWORD shift_hold_ms = 300;
    std::vector<Step> steps;
    std::vector<std::wstring> env;
    std::wstring shot_dir;
    std::wstring cwd;
    std::wstring cmdline;
    bool have_cmdline = false;
    // --swap PATH AWAY OTHER: while the program is started but has not yet run an
    // instruction, PATH is renamed to AWAY and a copy of OTHER put at PATH.
    std::wstring swap_path, swap_away, swap_other;
};

bool parse_step(const std::wstring& t, Step& st);
void usage();
std::wstring quote_arg(const std::wstring& a);
bool parse_args(int argc, wchar_t** argv, Options& o);
std::vector<wchar_t> build_env(const std::vector<std::wstring>& extra);

} // namespace probe
