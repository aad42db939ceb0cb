// SPDX-License-Identifier: MIT
// The nightly sync on Windows: a task of the user's own in the Task Scheduler's root folder,
// "Glowtick COMn", registered through the scheduler's COM interface (ITaskService) as task XML:
// a daily trigger at 03:30 local time and a log-on trigger 2 minutes late, both for this user
// alone (a log-on trigger for every user is what needs an administrator), "start when available"
// so that a 03:30 the computer was off for is made up, and the two runs the Linux timer's service
// makes: a --read (so that --drift sees the clock's rate up to the sync), then --verify. The
// task runs as the user, only while the user is logged on, with the least privilege, never on a
// stored password. Nothing here reads schtasks' output. Each port scheduled is also noted under
// HKCU\Software\Glowtick\NightlySync, so that the uninstaller can take back every task, also
// those made by hand.
#include "sync/schedule_windows.h"
#include "sync/schedule.h"

#include "process/syserror.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <windows.h>

#include <oleauto.h>
#include <taskschd.h>
#define SECURITY_WIN32
#include <security.h>
#include <wrl/client.h>

#include <iterator>

using Microsoft::WRL::ComPtr;

namespace companion
{

namespace
{

// A BSTR of our own, freed when it goes.
class Bstr
{
public:
    explicit Bstr(const QString& text)
        : m_text(
              SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()), UINT(text.size())))
    {
    }
    ~Bstr() { SysFreeString(m_text); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    operator BSTR() const { return m_text; }

private:
    BSTR m_text;
};

// COM for this thread, as long as the object lives (unless the thread had it already).
class ComThread
{
public:
    ComThread() : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ComThread()
    {
        if (SUCCEEDED(m_result))
            CoUninitialize();
    }
    ComThread(const ComThread&) = delete;
    ComThread& operator=(const ComThread&) = delete;
    HRESULT result() const { return m_result == RPC_E_CHANGED_MODE ? S_OK : m_result; }

private:
    HRESULT m_result;
};

// "(Error 0x80070005, Access is denied)": the scheduler's answer as Windows words it.
QByteArray ErrorText(HRESULT result)
{
    const QString text = process::SystemText(int(result));
    return QStringLiteral("(Error 0x%1%2)")
        .arg(quint32(result), 8, 16, QChar(u'0'))
        .arg(text.isEmpty() ? QString() : QStringLiteral(", ") + text)
        .toLocal8Bit();
}

// The user as the scheduler names a principal: "COMPUTER\name" or "DOMAIN\name".
QString UserName()
{
    wchar_t name[512];
    ULONG size = ULONG(std::size(name));
    if (GetUserNameExW(NameSamCompatible, name, &size))
        return QString::fromWCharArray(name, int(size));
    DWORD plain = DWORD(std::size(name));
    if (GetUserNameW(name, &plain) && plain > 0)
        return QString::fromWCharArray(name, int(plain - 1));
    return qEnvironmentVariable("USERNAME");
}

// The ports whose nightly task this user registered, as values of one registry key (named by
// port, holding the task's name): what the uninstaller takes back, whoever scheduled them.
const wchar_t* const kScheduledKey = L"Software\\Glowtick\\NightlySync";

void Remember(const QString& port, const QString& name)
{
    const std::wstring value = port.toStdWString();
    const std::wstring data = name.toStdWString();
    RegSetKeyValueW(HKEY_CURRENT_USER, kScheduledKey, value.c_str(), REG_SZ, data.c_str(),
                    DWORD((data.size() + 1) * sizeof(wchar_t)));
}

void Forget(const QString& port)
{
    const std::wstring value = port.toStdWString();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kScheduledKey, value.c_str());
    // The key goes with its last value (RegDeleteKeyW removes only a key without subkeys; one
    // with values left stays, as it should).
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kScheduledKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    DWORD values = 0;
    const bool empty =
        RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                         nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
        values == 0;
    RegCloseKey(key);
    if (empty) {
        RegDeleteKeyW(HKEY_CURRENT_USER, kScheduledKey);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Glowtick");
    }
}

} // namespace

QString TaskXml(const QString& port, const QString& user, const QString& program, const QDate& day)
{
    const QString folder =
        QDir::toNativeSeparators(QFileInfo(QDir::fromNativeSeparators(program)).path());
    const auto exec = [&](const QString& arguments) {
        return QStringLiteral("    <Exec>\n"
                              "      <Command>\"%1\"</Command>\n"
                              "      <Arguments>%2</Arguments>\n"
                              "      <WorkingDirectory>%3</WorkingDirectory>\n"
                              "    </Exec>\n")
            .arg(program.toHtmlEscaped(), arguments, folder.toHtmlEscaped());
    };
    // A start boundary in local time, without a zone, stays at 03:30 across daylight-saving
    // changes.
    const QString start = day.toString(Qt::ISODate);
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
               "<Task version=\"1.2\" "
               "xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
               "  <RegistrationInfo>\n"
               "    <Author>%1</Author>\n"
               "    <Description>Sets the nixie clock on %2 to the computer's time, on the "
               "second (glowtick-sync --schedule %2; glowtick-sync --unschedule %2 removes "
               "it).</Description>\n"
               "  </RegistrationInfo>\n"
               "  <Triggers>\n"
               "    <CalendarTrigger>\n"
               "      <StartBoundary>%3T03:30:00</StartBoundary>\n"
               "      <Enabled>true</Enabled>\n"
               "      <ScheduleByDay><DaysInterval>1</DaysInterval></ScheduleByDay>\n"
               "    </CalendarTrigger>\n"
               "    <LogonTrigger>\n"
               "      <Enabled>true</Enabled>\n"
               "      <UserId>%1</UserId>\n"
               "      <Delay>PT2M</Delay>\n"
               "    </LogonTrigger>\n"
               "  </Triggers>\n"
               "  <Principals>\n"
               "    <Principal id=\"Author\">\n"
               "      <UserId>%1</UserId>\n"
               "      <LogonType>InteractiveToken</LogonType>\n"
               "      <RunLevel>LeastPrivilege</RunLevel>\n"
               "    </Principal>\n"
               "  </Principals>\n"
               "  <Settings>\n"
               "    <StartWhenAvailable>true</StartWhenAvailable>\n"
               "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
               "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
               "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
               "    <ExecutionTimeLimit>PT10M</ExecutionTimeLimit>\n"
               "    <Enabled>true</Enabled>\n"
               "  </Settings>\n"
               "  <Actions Context=\"Author\">\n"
               "%4"
               "%5"
               "  </Actions>\n"
               "</Task>\n")
        .arg(user.toHtmlEscaped(), port, start, exec(QStringLiteral("--port %1 --read").arg(port)),
             exec(QStringLiteral("--port %1 --verify").arg(port)));
}

int Schedule(int portNum, bool on, const ScheduleOutput& out, const ScheduleOutput& err)
{
    const QString port = QStringLiteral("COM%1").arg(portNum);
    const QString name = QStringLiteral("Glowtick ") + port;
    const QByteArray quoted = "\"" + name.toLocal8Bit() + "\"";
    const QByteArray what = on ? "can't schedule the nightly sync of " + port.toLatin1()
                               : "can't remove the nightly sync of " + port.toLatin1();
    const auto fail = [&](const QByteArray& step, HRESULT result) {
        err(what + ": " + step + " " + ErrorText(result));
        if (result == E_ACCESSDENIED)
            err("Windows let this user make no task of its own here: an administrator has to "
                "allow it (or register the task).");
        return 1;
    };

    const ComThread com;
    if (FAILED(com.result()))
        return fail("COM did not start", com.result());
    // The scheduler's own samples ask for packet privacy; a process that set its security
    // already keeps what it set.
    const HRESULT security =
        CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                             RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, 0, nullptr);
    if (FAILED(security) && security != RPC_E_TOO_LATE)
        return fail("COM's security could not be set", security);
    ComPtr<ITaskService> service;
    HRESULT result =
        CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                         reinterpret_cast<void**>(service.GetAddressOf()));
    if (FAILED(result))
        return fail("the Task Scheduler is not there", result);
    const VARIANT none{};
    result = service->Connect(none, none, none, none);
    if (FAILED(result))
        return fail("the Task Scheduler did not answer", result);
    ComPtr<ITaskFolder> folder;
    result = service->GetFolder(Bstr(QStringLiteral("\\")), folder.GetAddressOf());
    if (FAILED(result))
        return fail("the Task Scheduler's folder could not be opened", result);

    if (!on) {
        result = folder->DeleteTask(Bstr(name), 0);
        if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
            Forget(port);
            out("No task " + quoted + " was scheduled: nothing to remove.");
            return 0;
        }
        if (FAILED(result))
            return fail("the task " + quoted + " could not be removed", result);
        Forget(port);
        out("Removed the scheduled task " + quoted + ": the clock on " + port.toLatin1() +
            " is no longer set every night.");
        out("To schedule it again: glowtick-sync --schedule " + port.toLatin1());
        return 0;
    }

    const QString user = UserName();
    const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
    ComPtr<IRegisteredTask> task;
    result = folder->RegisterTask(
        Bstr(name), Bstr(TaskXml(port, user, program, QDate::currentDate())), TASK_CREATE_OR_UPDATE,
        none, none, TASK_LOGON_INTERACTIVE_TOKEN, none, task.GetAddressOf());
    if (FAILED(result))
        return fail("the task " + quoted + " could not be registered", result);
    Remember(port, name);
    out("Registered the scheduled task " + quoted + " for " + user.toLocal8Bit() +
        ": it sets the clock on " + port.toLatin1() +
        " every day at 03:30 and 2 minutes after you log on, and makes up a 03:30 the "
        "computer was off for as soon as it can; it runs \"" +
        program.toLocal8Bit() + "\" --port " + port.toLatin1() +
        " --read, then --verify, while you are logged on.");
    out("Task Scheduler (taskschd.msc) shows it and its last result.");
    out("To undo: glowtick-sync --unschedule " + port.toLatin1());
    return 0;
}

} // namespace companion
