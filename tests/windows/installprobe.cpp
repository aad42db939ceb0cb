// SPDX-License-Identifier: MIT
// Test tool for the installer's test under Wine (installer.sh), run in the test's prefix: what
// the system itself reads back of what the installer and glowtick-sync --schedule made. Not
// part of the program.
//   glowtick_installprobe link FILE.lnk   the shortcut as the shell reads it (IShellLinkW)
//   glowtick_installprobe task NAME       the task as the Task Scheduler hands it back
//                                          (ITaskService: its definition, trigger by trigger)
// Each prints key=value lines; "found=0" and status 1 when there is no such shortcut or task.
#include <windows.h>

#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <taskschd.h>
#include <wrl/client.h>

#include <cstdio>
#include <string>

using Microsoft::WRL::ComPtr;

// The log-on trigger's own interface, as the Task Scheduler's documentation gives it:
// mingw-w64's taskschd.h, which comes from Wine, does not declare it.
MIDL_INTERFACE("72DADE38-FAE4-4b3e-BAF4-5D009AF02B1C")
ILogonTrigger : public ITrigger
{
    virtual HRESULT STDMETHODCALLTYPE get_Delay(BSTR * delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Delay(BSTR delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_UserId(BSTR * user) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_UserId(BSTR user) = 0;
};
// ComPtr::As asks for an interface by __uuidof, and under mingw-w64 this declaration is what gives
// ILogonTrigger its value there. The numbers must stay the same as the string in MIDL_INTERFACE
// above, or the query in Task asks for another interface.
__CRT_UUID_DECL(ILogonTrigger, 0x72dade38, 0xfae4, 0x4b3e, 0xba, 0xf4, 0x5d, 0x00, 0x9a, 0xf0, 0x2b,
                0x1c)

namespace
{

// A size of -1 means the text ends at its zero; otherwise size counts UTF-16 units and no
// terminator is needed. Null gives an empty string.
std::string Utf8(const wchar_t* text, int size = -1)
{
    if (text == nullptr)
        return {};
    // The first call only measures and the second fills the buffer. L"é" with size -1 measures 3
    // bytes, two for the letter and one for the zero, and 2 remain after the pop. A result of 0
    // leaves the string empty.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(bytes > 0 ? bytes : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, out.data(), bytes, nullptr, nullptr);
    // Only a size of -1 makes the count include the zero. With an explicit size the last byte
    // belongs to the text and has to stay.
    if (size < 0 && !out.empty())
        out.pop_back(); // the terminating zero
    return out;
}

std::wstring Wide(const char* text)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    // At least one element is kept so that the resize below never goes under zero: "ab" measures 3
    // and ends as 2, while a failed conversion measures 0, gets 1 and ends empty.
    std::wstring out(std::size_t(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), size);
    out.resize(out.size() - 1);
    return out;
}

// A BSTR handed out by a COM call, printed and freed.
std::string Take(BSTR text)
{
    // The length comes from the BSTR itself, not from a search for a zero. A null BSTR becomes an
    // empty string, and SysFreeString accepts null. The caller must not use the BSTR afterwards.
    const std::string out = text ? Utf8(text, int(SysStringLen(text))) : std::string();
    SysFreeString(text);
    return out;
}

int Link(const char* file)
{
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> persisted;
    // Both pointers are interfaces of one shell link object, so what IPersistFile loads is what
    // IShellLinkW then reports. The first step that fails ends the chain, and every such failure
    // is reported as not found.
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(link.GetAddressOf()))) ||
        FAILED(link.As(&persisted)) || FAILED(persisted->Load(Wide(file).c_str(), STGM_READ))) {
        std::printf("found=0\n");
        return 1;
    }
    // The results of the getters below are not checked; these starting values are what gets
    // printed for one that fails without writing.
    wchar_t target[MAX_PATH] = {};
    wchar_t icon[MAX_PATH] = {};
    wchar_t folder[MAX_PATH] = {};
    int index = -1;
    int show = 0;
    // SLGP_RAWPATH asks for the path as stored, with environment variables left unexpanded.
    link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
    link->GetIconLocation(icon, MAX_PATH, &index);
    link->GetWorkingDirectory(folder, MAX_PATH);
    link->GetShowCmd(&show);
    std::printf("found=1\ntarget=%s\nicon=%s,%d\nfolder=%s\nshow=%d\n", Utf8(target).c_str(),
                Utf8(icon).c_str(), index, Utf8(folder).c_str(), show);
    return 0;
}

// Returns 0 when the task exists, 1 when it can't be fetched and 2 when the scheduler itself can't
// be reached.
int Task(const char* name)
{
    ComPtr<ITaskService> service;
    ComPtr<ITaskFolder> root;
    ComPtr<IRegisteredTask> task;
    ComPtr<ITaskDefinition> definition;
    // A zeroed VARIANT is VT_EMPTY, which makes Connect use the local machine and the current
    // user.
    const VARIANT none{};
    // Each later step runs only if result is still a success, so the code printed below is that of
    // the first failure.
    HRESULT result =
        CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                         reinterpret_cast<void**>(service.GetAddressOf()));
    if (SUCCEEDED(result))
        result = service->Connect(none, none, none, none);
    if (SUCCEEDED(result))
        result = service->GetFolder(SysAllocString(L"\\"), root.GetAddressOf());
    if (FAILED(result)) {
        std::printf("scheduler=0x%08lx\n", static_cast<unsigned long>(result));
        return 2;
    }
    result = root->GetTask(SysAllocString(Wide(name).c_str()), task.GetAddressOf());
    if (FAILED(result)) {
        std::printf("found=0 (0x%08lx)\n", static_cast<unsigned long>(result));
        return 1;
    }
    std::printf("found=1\n");
    // The task was found, so the status stays 0 even though nothing more can be printed.
    if (FAILED(task->get_Definition(definition.GetAddressOf())))
        return 0;

    ComPtr<ITriggerCollection> triggers;
    LONG count = 0;
    result = definition->get_Triggers(triggers.GetAddressOf());
    if (SUCCEEDED(result))
        result = triggers->get_Count(&count);
    // A failure here is printed as its own line and the settings, actions and principal are still
    // read.
    if (FAILED(result))
        std::printf("triggers=unreadable (0x%08lx)\n", static_cast<unsigned long>(result));
    else {
        std::printf("triggers=%ld\n", count);
        for (LONG i = 1; i <= count; ++i) { // the collection counts from 1
            ComPtr<ITrigger> trigger;
            TASK_TRIGGER_TYPE2 type{};
            // A trigger that can't be read is skipped, so fewer trigger lines than the printed
            // count can follow.
            if (FAILED(triggers->get_Item(i, trigger.GetAddressOf())) ||
                FAILED(trigger->get_Type(&type)))
                continue;
            // Each branch below has to free start exactly once, through Take or directly.
            BSTR start = nullptr;
            trigger->get_StartBoundary(&start);
            if (type == TASK_TRIGGER_DAILY) {
                ComPtr<IDailyTrigger> daily;
                short interval = 0;
                if (SUCCEEDED(trigger.As(&daily)))
                    daily->get_DaysInterval(&interval);
                std::printf("trigger=daily start=%s every=%d\n", Take(start).c_str(), interval);
            } else if (type == TASK_TRIGGER_LOGON) {
                ComPtr<ILogonTrigger> logon;
                BSTR delay = nullptr;
                BSTR user = nullptr;
                // If the query fails, both strings stay null and print as empty.
                if (SUCCEEDED(trigger.As(&logon))) {
                    logon->get_Delay(&delay);
                    logon->get_UserId(&user);
                }
                SysFreeString(start);
                std::printf("trigger=logon delay=%s user=%s\n", Take(delay).c_str(),
                            Take(user).c_str());
            } else {
                std::printf("trigger=type%d start=%s\n", int(type), Take(start).c_str());
            }
        }
    }
    ComPtr<ITaskSettings> settings;
    VARIANT_BOOL available = VARIANT_FALSE;
    // VARIANT_TRUE is -1, so the value is compared and printed as 1 or 0.
    if (SUCCEEDED(definition->get_Settings(settings.GetAddressOf())) &&
        SUCCEEDED(settings->get_StartWhenAvailable(&available)))
        std::printf("start-when-available=%d\n", available == VARIANT_TRUE ? 1 : 0);
    ComPtr<IActionCollection> actions;
    LONG actionCount = 0;
    result = definition->get_Actions(actions.GetAddressOf());
    if (SUCCEEDED(result))
        result = actions->get_Count(&actionCount);
    if (FAILED(result))
        std::printf("actions=unreadable (0x%08lx)\n", static_cast<unsigned long>(result));
    else {
        std::printf("actions=%ld\n", actionCount);
        for (LONG i = 1; i <= actionCount; ++i) {
            ComPtr<IAction> action;
            ComPtr<IExecAction> exec;
            // Only actions that run a program offer IExecAction; others are counted above but get
            // no line.
            if (FAILED(actions->get_Item(i, action.GetAddressOf())) || FAILED(action.As(&exec)))
                continue;
            BSTR path = nullptr;
            BSTR arguments = nullptr;
            exec->get_Path(&path);
            exec->get_Arguments(&arguments);
            const std::string shownPath = Take(path);
            std::printf("action=%s %s\n", shownPath.c_str(), Take(arguments).c_str());
        }
    }
    ComPtr<IPrincipal> principal;
    TASK_LOGON_TYPE logon{};
    TASK_RUNLEVEL_TYPE level{};
    if (SUCCEEDED(definition->get_Principal(principal.GetAddressOf()))) {
        principal->get_LogonType(&logon);
        principal->get_RunLevel(&level);
        std::printf("logon-type=%d run-level=%d\n", int(logon), int(level));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: glowtick_installprobe link FILE.lnk | task NAME\n", stderr);
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const std::string what = argv[1];
    // The ComPtrs are locals of Link and Task, so they are released before CoUninitialize runs. An
    // unknown first word gives status 2 with no output.
    const int status = what == "link" ? Link(argv[2]) : what == "task" ? Task(argv[2]) : 2;
    std::fflush(stdout);
    CoUninitialize();
    return status;
}
