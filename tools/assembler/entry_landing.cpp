/*
 * Turns the ways an archive entry can fail to land into sentences for the person packing it.
 * landingProblem looks at the header first for links, file versions and undecodable names, and
 * then, if asked, hands the name to nameProblem, which runs the shared landing rules and words the
 * fault they give. The first problem found is the one reported, and an empty string means there is
 * none.
 */
#include "assembler/entry_landing.h"

#include <cwctype>

#include <unrar/dll.hpp>

#include "assembler/entry_names.h"
#include "core/device_names.h"

namespace {

// Kind completes "entry x is ..." and Advice follows the semicolon, so both are written as parts
// of one sentence.
struct Redirection {
    unsigned int Type;
    const char* Kind;
    const char* Advice;
};

// RedirType's values, as the library's headers number its file system
// redirections; dll.hpp passes them through without naming them.
const Redirection Redirections[] = {
    {1, "a Unix symbolic link", "the program writes files, not links: pack what it points at"},
    {2, "a Windows symbolic link", "the program writes files, not links: pack what it points at"},
    {3, "a junction", "the program writes files, not links: pack the folder it points at"},
    {4, "a hard link", "the program writes files, not links: pack the file itself"},
    {5, "a reference (rar -oi)", "it lands only where that file does: pack it whole (rar -oi-)"},
};

std::string redirectionProblem(const std::string& entry, unsigned int type, const wchar_t* target) {
    // A null or empty target leaves the " to ..." part out.
    std::string to = target != nullptr && *target != 0 ? " to " + shownName(target) : "";
    for (const Redirection& redirection : Redirections) {
        if (redirection.Type == type) {
            return entry + " is " + redirection.Kind + to + "; " + redirection.Advice;
        }
    }
    // A type that is not in the table is still refused, with its number shown.
    return entry + " is a redirection of an unknown kind (" + std::to_string(type) + ")" + to +
           "; pack plain files only";
}

// Each text continues a sentence that starts with the name. None must stay empty, since callers
// read an empty text as a name that lands. Only PrefixDropped uses landed, to show what would be
// left of the name.
std::string faultText(LandingFault fault, const std::u16string& landed) {
    switch (fault) {
    case LandingFault::None:
        return "";
    case LandingFault::TooLong:
        return "is longer than the " + std::to_string(EntryNameRoom - 1) +
               " characters an entry's name can have in the library's header";
    case LandingFault::EmptyComponent:
        return "has an empty name between two separators";
    case LandingFault::TrailingDotOrBlank:
        return "has a name that ends in a dot or a blank, which Windows drops";
    case LandingFault::DeviceName:
        return std::string("is a device name on Windows (") + DeviceNamesInWords +
               ", with any extension)";
    case LandingFault::ForbiddenCharacter:
        return "holds a character Windows forbids in names (* ? \" < > |)";
    case LandingFault::ControlCharacter:
        return "holds a control character, which Windows forbids in names";
    case LandingFault::StreamName:
        // Some builds of the library write a colon as "_" instead; neither is the name.
        return "names a stream (\"a:b\" writes stream b of the file a), not a file";
    case LandingFault::PrefixDropped:
        return "would not land as it is stored: the library drops drives (or writes their "
               "colon as \"_\"), roots, \"..\\\" and leading dots, which leaves " +
               (landed.empty() ? std::string("nothing") : "\"" + utf8OfUtf16(landed) + "\"");
    case LandingFault::ComponentTooLong:
        return "has a name longer than the " + std::to_string(LongestComponent) +
               " characters NTFS holds";
    }
    return "breaks an unknown landing rule";
}

// HostOS as the library gives it.
constexpr unsigned int HostWindows = 2;

// The library appends ";N" to a file version's name (rar -ver), and only then
// does a name's last part end in ';' and digits.
int isFileVersion(const RARHeaderDataEx& header) {
    if (header.Flags & RHDF_DIRECTORY) {
        return 0;
    }
    const wchar_t* name = header.FileNameW;
    const wchar_t* end = name;
    while (*end != 0) {
        ++end;
    }
    // Walks back over the digits: in "a.txt;12" it stops behind the ';' and the answer is yes.
    // "a;" has no digits and "2024" has nothing before them, so both give no. The test against
    // name keeps digits[-1] inside the string.
    const wchar_t* digits = end;
    while (digits > name && std::iswdigit(static_cast<wint_t>(digits[-1]))) {
        --digits;
    }
    return digits < end && digits > name && digits[-1] == L';';
}

} // namespace

std::string nameProblem(const std::u16string& stored, LandingFault& fault) {
    // landEntry writes the landed form into this buffer, which is then cut to the length it
    // reports. The fault is set on every call, None included.
    std::u16string landed(EntryNameRoom, u'\0');
    Landing landing = landEntry(stored.data(), stored.size(), &landed[0], landed.size());
    landed.resize(landing.Length);
    fault = landing.Fault;
    return faultText(landing.Fault, landed);
}

std::string landingProblem(const RARHeaderDataEx& header, const wchar_t* redirectionTarget,
                           bool checkName) {
    std::string entry = "entry " + shownName(header.FileNameW);
    // A redirection is refused whatever its name looks like, even when checkName is false; the
    // same goes for the two checks after it.
    if (header.RedirType != 0) {
        return redirectionProblem(entry, header.RedirType, redirectionTarget);
    }
    if (isFileVersion(header)) {
        return entry + " is an older version of a file (rar -ver), which would land under " +
               "that name beside the file; pack without versions";
    }
    // This has to come before the name rules, which would otherwise judge the library's marker and
    // mapped values as if they were the name's own characters.
    if (holdsUndecodedBytes(header.FileNameW)) {
        // The host only picks a word for the message: any value but HostWindows is called Unix.
        return entry + "'s name is 8-bit bytes without the Unicode field, written on a " +
               (header.HostOS == HostWindows ? "Windows" : "Unix") +
               " host; Windows would read them in the player's code page, not as written. " +
               "Pack it with a RAR that stores Unicode names";
    }
    LandingFault fault = LandingFault::None;
    // With checkName false the problem stays empty, so the entry passes from here on.
    std::string problem = checkName ? nameProblem(utf16Of(header.FileNameW), fault) : "";
    return problem.empty() ? "" : entry + " " + problem;
}
