// SPDX-License-Identifier: MIT
// Which devices COM1..COM5 are on Windows (see devices.h): COMn is the device the system names
// COMn, opened as \\.\COMn, and COM0 none; there is no device folder. Whether the device is
// there is found by opening it (comm/line_windows.cpp). The list of the system's ports, for the
// port choice's tooltips, comes from the system itself: the Ports class of the device manager
// (SetupAPI: each port's PortName and friendly name, e.g. "USB Serial Port (COM3)"), and the
// ports the serial drivers have announced under HARDWARE\DEVICEMAP\SERIALCOMM that it lacks.
#include "comm/devices.h"

#include <windows.h>

#include <setupapi.h>

#include <algorithm>

namespace comm
{

namespace
{

// The device manager's class of serial and parallel ports.
const GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

QString RegistryText(HKEY key, const wchar_t* name)
{
    wchar_t value[256] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
            ERROR_SUCCESS ||
        type != REG_SZ)
        return {};
    return QString::fromWCharArray(value, int(wcsnlen(value, size / sizeof(wchar_t))));
}

int ComNumber(const QString& name)
{
    if (!name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        return 0;
    bool ok = false;
    const int number = name.mid(3).toInt(&ok);
    return ok ? number : 0;
}

void AddDeviceManagerPorts(QList<SystemPort>& ports)
{
    const HDEVINFO set = SetupDiGetClassDevsW(&kPortsClass, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        const HKEY key =
            SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        const QString portName = RegistryText(key, L"PortName");
        RegCloseKey(key);
        if (ComNumber(portName) == 0)
            continue; // a printer port
        wchar_t text[256] = {};
        QString friendly;
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE*>(text), sizeof text - 2,
                                              nullptr))
            friendly = QString::fromWCharArray(text);
        QString enumerator;
        if (SetupDiGetDeviceRegistryPropertyW(set, &device, SPDRP_ENUMERATOR_NAME, nullptr,
                                              reinterpret_cast<BYTE*>(text), sizeof text - 2,
                                              nullptr))
            enumerator = QString::fromWCharArray(text);
        const bool usb = enumerator.compare(QLatin1String("USB"), Qt::CaseInsensitive) == 0 ||
                         enumerator.compare(QLatin1String("FTDIBUS"), Qt::CaseInsensitive) == 0;
        ports.append({portName, QStringLiteral("\\\\.\\") + portName, friendly, usb});
    }
    SetupDiDestroyDeviceInfoList(set);
}

void AddAnnouncedPorts(QList<SystemPort>& ports)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256] = {};
        wchar_t value[64] = {};
        DWORD nameSize = 255;
        DWORD valueSize = sizeof value - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(value),
                          &valueSize) != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        const QString portName = QString::fromWCharArray(value);
        const bool known = std::any_of(ports.cbegin(), ports.cend(), [&](const SystemPort& port) {
            return port.name.compare(portName, Qt::CaseInsensitive) == 0;
        });
        if (ComNumber(portName) != 0 && !known)
            ports.append({portName, QStringLiteral("\\\\.\\") + portName,
                          QString::fromWCharArray(name, int(nameSize)), false});
    }
    RegCloseKey(key);
}

} // namespace

QList<SystemPort> SystemComPorts()
{
    QList<SystemPort> ports;
    AddDeviceManagerPorts(ports);
    AddAnnouncedPorts(ports);
    std::sort(ports.begin(), ports.end(), [](const SystemPort& a, const SystemPort& b) {
        return ComNumber(a.name) < ComNumber(b.name);
    });
    return ports;
}

Failure ComTarget::OpenFailure(const QString& deviceName) const
{
    if (kind == Kind::Refused)
        return failures::CantOpen(deviceName, error);
    return failures::NotFound(deviceName);
}

ComTarget ResolveComPort(int portNum, const PortLister&)
{
    if (portNum < 1)
        return ComTarget{};
    return ComTarget{ComTarget::Kind::Device, QStringLiteral("\\\\.\\COM%1").arg(portNum),
                     QStringLiteral("the system's COM%1").arg(portNum), QString(), 0};
}

ComTarget CheckDevicePath(const QString& path)
{
    if (path.isEmpty())
        return ComTarget{};
    // A bare device name (COM12) is the device of that name; a path is taken as it stands.
    const QString device =
        path.startsWith(QLatin1String("\\\\")) ? path : QStringLiteral("\\\\.\\") + path;
    return ComTarget{ComTarget::Kind::Device, device, QStringLiteral("given as %1").arg(path),
                     QString(), 0};
}

QString LastingName(const QString& name, const QString&)
{
    return name;
}

QString ComPortTooltip(int portNum, const PortLister& systemPorts)
{
    const QString name = ComName(portNum);
    if (portNum >= 1 && systemPorts) {
        for (const SystemPort& port : systemPorts()) {
            if (port.name.compare(name, Qt::CaseInsensitive) != 0)
                continue;
            return QStringLiteral("%1: %2").arg(
                name, port.description.isEmpty() ? port.systemLocation : port.description);
        }
    }
    return QStringLiteral("%1: no device now").arg(name);
}

} // namespace comm
