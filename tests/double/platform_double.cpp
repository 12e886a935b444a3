#include "double/platform_double.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <unistd.h>

#include "core/patch_state.h"

namespace {

using Lock = std::unique_lock<std::mutex>;
constexpr auto Patience = std::chrono::seconds(20);

struct FakeHandle {
    enum Kind { Thread, File } HandleKind;
    explicit FakeHandle(Kind kind) : HandleKind(kind) {}
};

struct FakeThread : FakeHandle {
    FakeThread() : FakeHandle(Thread) {}
    platform::ThreadEntry Entry = nullptr;
    std::thread Runner;
    bool Started = false;
    bool Finished = false;
};

struct FakeFile : FakeHandle {
    FakeFile() : FakeHandle(File) {}
    std::uint32_t Size = 0;
};

struct SentMessage {
    unsigned Message;
    std::uintptr_t WParam;
    std::intptr_t LParam;
    bool Done = false;
};

struct FakeStream {
    std::FILE* File;
    std::size_t Written = 0;
};

char DialogWindowObject;
char ProgressWindowObject;
char ItemObject;
char LinkObject;
char PersistObject;
char ModuleObjects[8];

struct DoubleInternals {
    std::unique_ptr<PlatformDouble> Current = std::make_unique<PlatformDouble>();
    std::vector<std::unique_ptr<FakeThread>> Threads;
    std::vector<std::unique_ptr<FakeFile>> Files;
    std::vector<std::unique_ptr<std::string>> Keys;
    std::map<platform::Module, std::string> Modules;
    std::deque<SentMessage*> Sent;
    platform::DialogProcedure Procedure = nullptr;
    std::thread::id DialogThread;
};

DoubleInternals& internals() {
    static DoubleInternals instance;
    return instance;
}

PlatformDouble& fake() {
    return *internals().Current;
}

void applyToProgress(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    PlatformDouble& d = fake();
    if (message == platform::PbmSetPos) {
        d.Positions.push_back(static_cast<std::uint32_t>(wParam));
        d.Calls.push_back("PBM_SETPOS " + std::to_string(wParam));
    } else if (message == platform::PbmSetRange) {
        d.ProgressRange = lParam;
        d.Calls.push_back("PBM_SETRANGE");
    }
}

std::string registryPath(platform::RootKey root, const char* subKey) {
    return std::string(root == platform::RootKey::LocalMachine ? "HKLM\\" : "HKCU\\") + subKey;
}

// Windows-1251 to UTF-16 for the letters the tests use.
char16_t decode1251(unsigned char byte) {
    if (byte < 0x80) {
        return byte;
    }
    if (byte >= 0xC0) {
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    }
    if (byte == 0xB8) {
        return 0x0451;
    }
    if (byte == 0xA8) {
        return 0x0401;
    }
    return 0xFFFD;
}

// Windows-1251 to code page 866 for the Cyrillic letters; the rest unchanged.
char encode866(unsigned char byte) {
    if (byte >= 0xC0 && byte <= 0xEF) {
        return static_cast<char>(byte - 0x40);
    }
    if (byte >= 0xF0) {
        return static_cast<char>(byte - 0x10);
    }
    return static_cast<char>(byte);
}

} // namespace

void PlatformDouble::log(const std::string& call) {
    std::lock_guard<std::mutex> lock(Mutex);
    Calls.push_back(call);
}

std::vector<std::string> PlatformDouble::calls() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Calls;
}

int PlatformDouble::countCalls(const std::string& call) {
    int count = 0;
    for (const std::string& made : calls()) {
        count += made == call;
    }
    return count;
}

void PlatformDouble::joinThreads() {
    for (auto& thread : internals().Threads) {
        if (thread->Runner.joinable()) {
            thread->Runner.join();
        }
    }
}

PlatformDouble& platformDouble() {
    return fake();
}

void resetPlatformDouble() {
    DoubleInternals& in = internals();
    in.Current->joinThreads();
    in.Threads.clear();
    in.Files.clear();
    in.Keys.clear();
    in.Modules.clear();
    in.Sent.clear();
    in.Procedure = nullptr;
    in.Current = std::make_unique<PlatformDouble>();
    State.~PatchState();
    new (&State) PatchState();
}

void sendToDialog(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    internals().Procedure(&DialogWindowObject, message, wParam, lParam);
}

namespace platform {

const Handle InvalidHandleValue = reinterpret_cast<Handle>(static_cast<std::intptr_t>(-1));

int MessageBoxA(Window owner, const char* text, const char* caption, unsigned flags) {
    PlatformDouble& d = fake();
    ShownBox box{text, caption, flags, std::this_thread::get_id()};
    int answer = (flags & 0xF) == 4 ? 6 : IdOk;
    std::function<void(const ShownBox&)> onBox;
    {
        std::lock_guard<std::mutex> lock(d.Mutex);
        d.Calls.push_back(std::string("MessageBoxA ") + text + (owner ? " owned" : ""));
        d.Boxes.push_back(box);
        if (!d.BoxAnswers.empty()) {
            answer = d.BoxAnswers.front();
            d.BoxAnswers.pop_front();
        }
        onBox = d.OnBox;
    }
    if (onBox) {
        onBox(box);
    }
    return answer;
}

void InitCommonControls() {
    PlatformDouble& d = fake();
    d.log("InitCommonControls");
    std::lock_guard<std::mutex> lock(d.Mutex);
    ++d.InitCommonControlsCount;
}

std::intptr_t DialogBoxParamA(Module, int templateId, Window owner, DialogProcedure procedure,
                              std::intptr_t parameter) {
    PlatformDouble& d = fake();
    DoubleInternals& in = internals();
    d.log("DialogBoxParamA " + std::to_string(templateId) + (owner ? " owned" : ""));
    if (d.DialogCannotBeCreated) {
        return d.DialogBoxResultWhenFailing;
    }
    in.Procedure = procedure;
    in.DialogThread = std::this_thread::get_id();
    procedure(&DialogWindowObject, WmInitDialog, 0, parameter);
    Lock lock(d.Mutex);
    while (!d.DialogEnded) {
        if (!in.Sent.empty()) {
            SentMessage* sent = in.Sent.front();
            in.Sent.pop_front();
            applyToProgress(sent->Message, sent->WParam, sent->LParam);
            sent->Done = true;
            d.Changed.notify_all();
        } else if (!d.Queue.empty()) {
            PostedMessage posted = d.Queue.front();
            d.Queue.pop_front();
            if (posted.Window == &ProgressWindowObject) {
                applyToProgress(posted.Message, posted.WParam, posted.LParam);
                continue;
            }
            lock.unlock();
            procedure(posted.Window, posted.Message, posted.WParam, posted.LParam);
            lock.lock();
        } else if (!d.UserActions.empty()) {
            std::function<void()> action = std::move(d.UserActions.front());
            d.UserActions.pop_front();
            lock.unlock();
            action();
            lock.lock();
        } else if (!d.Changed.wait_for(lock, Patience, [&] {
                       return d.DialogEnded || !in.Sent.empty() || !d.Queue.empty() ||
                              !d.UserActions.empty();
                   })) {
            d.Calls.push_back("modal loop stalled");
            break;
        }
    }
    in.Procedure = nullptr;
    return d.DialogEnded ? d.DialogResult : -1;
}

Window GetDlgItem(Window, int id) {
    fake().log("GetDlgItem " + std::to_string(id));
    return id == 1000 ? &ProgressWindowObject : nullptr;
}

std::intptr_t SendMessageA(Window window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    PlatformDouble& d = fake();
    DoubleInternals& in = internals();
    Lock lock(d.Mutex);
    if (window != &ProgressWindowObject) {
        d.Calls.push_back("SendMessageA to an unknown window");
        return 0;
    }
    if (in.Procedure == nullptr || std::this_thread::get_id() == in.DialogThread) {
        applyToProgress(message, wParam, lParam);
        return 0;
    }
    // From another thread a send waits until the dialog's thread has handled it.
    SentMessage sent{message, wParam, lParam};
    in.Sent.push_back(&sent);
    d.Changed.notify_all();
    if (!d.Changed.wait_for(lock, Patience, [&] { return sent.Done; })) {
        d.Calls.push_back("SendMessageA never handled");
        for (auto it = in.Sent.begin(); it != in.Sent.end(); ++it) {
            if (*it == &sent) {
                in.Sent.erase(it);
                break;
            }
        }
    }
    return 0;
}

int PostMessageA(Window window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    PlatformDouble& d = fake();
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Calls.push_back(window == &ProgressWindowObject && message == PbmSetPos
                          ? "PostMessageA PBM_SETPOS " + std::to_string(wParam)
                          : "PostMessageA " + std::to_string(message));
    d.Queue.push_back({window, message, wParam, lParam});
    d.Changed.notify_all();
    return 1;
}

int SetWindowTextA(Window, const char* text) {
    PlatformDouble& d = fake();
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Calls.push_back(std::string("SetWindowTextA ") + text);
    d.WindowTitle = text;
    return 1;
}

int EndDialog(Window, std::intptr_t result) {
    PlatformDouble& d = fake();
    std::lock_guard<std::mutex> lock(d.Mutex);
    d.Calls.push_back("EndDialog " + std::to_string(result));
    ++d.EndDialogCount;
    if (!d.DialogEnded) {
        d.DialogEnded = true;
        d.DialogResult = result;
    }
    d.Changed.notify_all();
    return 1;
}

long RegOpenKeyExA(RootKey root, const char* subKey, std::uint32_t, std::uint32_t access,
                   Key* key) {
    PlatformDouble& d = fake();
    std::string path = registryPath(root, subKey);
    d.log("RegOpenKeyExA " + path + (access == KeyRead ? "" : " not for reading"));
    if (d.Registry.count(path) == 0) {
        *key = nullptr;
        return 2;
    }
    internals().Keys.push_back(std::make_unique<std::string>(path));
    *key = internals().Keys.back().get();
    return ErrorSuccess;
}

long RegQueryValueExA(Key key, const char* name, std::uint32_t* type, unsigned char* data,
                      std::uint32_t* size) {
    PlatformDouble& d = fake();
    d.log(std::string("RegQueryValueExA ") + name + (type ? " with type" : ""));
    if (key == nullptr) {
        return 6;
    }
    auto& values = d.Registry[*static_cast<std::string*>(key)];
    auto found = values.find(name);
    if (found == values.end()) {
        return 2;
    }
    const std::string& bytes = found->second.Bytes;
    // Like the real call, a value that does not fit may leave part of itself behind.
    std::size_t copied = bytes.size() < *size ? bytes.size() : *size;
    std::memcpy(data, bytes.data(), copied);
    if (bytes.size() > *size) {
        *size = static_cast<std::uint32_t>(bytes.size());
        return 234;
    }
    *size = static_cast<std::uint32_t>(bytes.size());
    return ErrorSuccess;
}

long RegCloseKey(Key) {
    fake().log("RegCloseKey");
    return ErrorSuccess;
}

ItemList SHBrowseForFolderA(const char* title) {
    PlatformDouble& d = fake();
    d.log(std::string("SHBrowseForFolderA ") + title);
    d.PickerTitles.push_back(title);
    return d.PickerGivesItem ? &ItemObject : nullptr;
}

int SHGetPathFromIDListA(ItemList item, char* path) {
    PlatformDouble& d = fake();
    d.log("SHGetPathFromIDListA");
    if (item == nullptr || !d.PickerItemHasPath) {
        return 0;
    }
    std::size_t length =
        d.PickedPath.size() < PathBufferSize - 1 ? d.PickedPath.size() : PathBufferSize - 1;
    std::memcpy(path, d.PickedPath.data(), length);
    path[length] = '\0';
    return 1;
}

void CoTaskMemFree(ItemList) {
    fake().log("CoTaskMemFree");
}

std::int32_t CoInitialize() {
    fake().log("CoInitialize");
    return fake().CoInitializeResult;
}

void CoUninitialize() {
    fake().log("CoUninitialize");
    ++fake().CoUninitializeCount;
}

std::int32_t CoCreateInstance(ShellLink** link) {
    PlatformDouble& d = fake();
    d.log("CoCreateInstance");
    *link = d.CoCreateInstanceResult < 0 ? nullptr : reinterpret_cast<ShellLink*>(&LinkObject);
    return d.CoCreateInstanceResult;
}

std::int32_t QueryInterface(ShellLink*, PersistFile** file) {
    PlatformDouble& d = fake();
    d.log("QueryInterface");
    *file = d.QueryInterfaceResult < 0 ? nullptr : reinterpret_cast<PersistFile*>(&PersistObject);
    return d.QueryInterfaceResult;
}

std::int32_t SetPath(ShellLink*, const char* target) {
    PlatformDouble& d = fake();
    d.log(std::string("SetPath ") + target);
    d.LinkTargets.push_back(target);
    return 0;
}

std::int32_t Save(PersistFile*, const char16_t* path, int remember) {
    PlatformDouble& d = fake();
    d.log("Save");
    d.SavedLinks.push_back(path);
    d.SaveRemember.push_back(remember);
    return 0;
}

void Release(ShellLink*) {
    fake().log("Release link");
    ++fake().ReleaseCount;
}

void Release(PersistFile*) {
    fake().log("Release file");
    ++fake().ReleaseCount;
}

Handle CreateThread(ThreadEntry entry, bool suspended) {
    PlatformDouble& d = fake();
    d.log(std::string("CreateThread") + (suspended ? " suspended" : ""));
    if (d.CreateThreadFails) {
        return nullptr;
    }
    internals().Threads.push_back(std::make_unique<FakeThread>());
    FakeThread* thread = internals().Threads.back().get();
    thread->Entry = entry;
    if (!suspended) {
        ResumeThread(thread);
    }
    return thread;
}

unsigned long ResumeThread(Handle handle) {
    PlatformDouble& d = fake();
    d.log("ResumeThread");
    FakeThread* thread = static_cast<FakeThread*>(handle);
    std::lock_guard<std::mutex> lock(d.Mutex);
    if (!thread->Started) {
        thread->Started = true;
        thread->Runner = std::thread([thread, &d] {
            thread->Entry();
            std::lock_guard<std::mutex> done(d.Mutex);
            thread->Finished = true;
            d.Changed.notify_all();
        });
    }
    return 1;
}

unsigned WaitForSingleObject(Handle handle, unsigned) {
    PlatformDouble& d = fake();
    d.log("WaitForSingleObject");
    FakeThread* thread = static_cast<FakeThread*>(handle);
    Lock lock(d.Mutex);
    if (!d.Changed.wait_for(lock, Patience, [&] { return thread->Finished; })) {
        d.Calls.push_back("WaitForSingleObject timed out");
        return 0x102;
    }
    return 0;
}

int CloseHandle(Handle handle) {
    PlatformDouble& d = fake();
    FakeHandle* object = static_cast<FakeHandle*>(handle);
    d.log(object->HandleKind == FakeHandle::Thread ? "CloseHandle thread" : "CloseHandle file");
    std::lock_guard<std::mutex> lock(d.Mutex);
    ++d.CloseHandleCount;
    return 1;
}

Module LoadLibraryA(const char* path) {
    PlatformDouble& d = fake();
    d.log(std::string("LoadLibraryA ") + path);
    if (d.LoadableLibraries.count(path) == 0) {
        return nullptr;
    }
    Module module = &ModuleObjects[internals().Modules.size() % 8];
    internals().Modules[module] = path;
    return module;
}

Procedure GetProcAddress(Module module, const char* name) {
    PlatformDouble& d = fake();
    d.log(std::string("GetProcAddress ") + name);
    const std::vector<std::string>& exported = d.LoadableLibraries[internals().Modules[module]];
    for (const std::string& item : exported) {
        if (item == name) {
            return d.Exports.count(name) ? d.Exports[name] : nullptr;
        }
    }
    return nullptr;
}

int FreeLibrary(Module) {
    PlatformDouble& d = fake();
    d.log("FreeLibrary");
    std::lock_guard<std::mutex> lock(d.Mutex);
    ++d.FreeLibraryCount;
    return 1;
}

const char* GetCommandLineA() {
    PlatformDouble& d = fake();
    return d.CommandLineIsNull ? nullptr : d.CommandLine.c_str();
}

unsigned GetModuleFileNameA(Module, char* path, unsigned size) {
    const std::string& name = fake().ModuleFileName;
    if (name.size() >= size) {
        std::memcpy(path, name.data(), size - 1);
        path[size - 1] = '\0';
        return size;
    }
    std::memcpy(path, name.c_str(), name.size() + 1);
    return static_cast<unsigned>(name.size());
}

Stream* openStream(const char* path, StreamMode mode) {
    PlatformDouble& d = fake();
    d.log(std::string(mode == StreamMode::Read ? "open for reading " : "open for writing ") + path);
    if (mode == StreamMode::Write && d.FailWriteOpenOf == path) {
        return nullptr;
    }
    std::FILE* file = std::fopen(path, mode == StreamMode::Read ? "rb" : "wb");
    if (file == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Stream*>(new FakeStream{file});
}

std::size_t readStream(Stream* stream, void* buffer, std::size_t size) {
    return std::fread(buffer, 1, size, reinterpret_cast<FakeStream*>(stream)->File);
}

std::size_t writeStream(Stream* stream, const void* buffer, std::size_t size) {
    FakeStream* fakeStream = reinterpret_cast<FakeStream*>(stream);
    std::size_t room = fake().WriteLimit - fakeStream->Written;
    std::size_t allowed = size < room ? size : room;
    std::size_t written = std::fwrite(buffer, 1, allowed, fakeStream->File);
    fakeStream->Written += written;
    return written;
}

std::int64_t tellStream(Stream* stream) {
    return ftello(reinterpret_cast<FakeStream*>(stream)->File);
}

int seekStream(Stream* stream, std::int64_t position) {
    return fseeko(reinterpret_cast<FakeStream*>(stream)->File, position, SEEK_SET) == 0 ? 1 : 0;
}

void closeStream(Stream* stream) {
    FakeStream* fakeStream = reinterpret_cast<FakeStream*>(stream);
    std::fclose(fakeStream->File);
    delete fakeStream;
}

unsigned GetTempPathA(unsigned size, char* buffer) {
    PlatformDouble& d = fake();
    if (d.TempPathResult != 0) {
        return d.TempPathResult;
    }
    if (d.TempPath.size() + 1 > size) {
        return static_cast<unsigned>(d.TempPath.size() + 1);
    }
    std::memcpy(buffer, d.TempPath.c_str(), d.TempPath.size() + 1);
    return static_cast<unsigned>(d.TempPath.size());
}

Handle CreateFileA(const char* path, std::uint32_t access, std::uint32_t share,
                   std::uint32_t disposition) {
    PlatformDouble& d = fake();
    d.log(std::string("CreateFileA ") + path +
          (access == GenericRead && share == FileShareRead && disposition == OpenExisting
               ? ""
               : " with other flags"));
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        return InvalidHandleValue;
    }
    fseeko(file, 0, SEEK_END);
    internals().Files.push_back(std::make_unique<FakeFile>());
    internals().Files.back()->Size = static_cast<std::uint32_t>(ftello(file));
    std::fclose(file);
    return internals().Files.back().get();
}

std::uint32_t GetFileSize(Handle file, std::uint32_t*) {
    return static_cast<FakeFile*>(file)->Size;
}

int DeleteFileA(const char* path) {
    fake().log(std::string("DeleteFileA ") + path);
    return unlink(path) == 0;
}

unsigned GetOEMCP() {
    return fake().OemCodePage;
}

int CharToOemA(const char* source, char* destination) {
    std::size_t i = 0;
    for (; source[i] != '\0'; ++i) {
        destination[i] = encode866(static_cast<unsigned char>(source[i]));
    }
    destination[i] = '\0';
    return 1;
}

int MultiByteToWideChar(unsigned, std::uint32_t, const char* text, int, char16_t* wide,
                        int wideLength) {
    std::size_t length = std::strlen(text) + 1;
    if (length > static_cast<std::size_t>(wideLength)) {
        return 0;
    }
    for (std::size_t i = 0; i < length; ++i) {
        wide[i] = decode1251(static_cast<unsigned char>(text[i]));
    }
    return static_cast<int>(length);
}

short GetAsyncKeyState(int key) {
    PlatformDouble& d = fake();
    d.log("GetAsyncKeyState " + std::to_string(key));
    return d.AsyncShiftState;
}

} // namespace platform
