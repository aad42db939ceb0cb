// SPDX-License-Identifier: MIT
// Serial port components for tests: they reach the device folder's links only, never a port of
// this machine.
#pragma once

#include "comm/vacomm.h"

#include <memory>

namespace testing
{

inline void NoSystemPorts(TVaComm& port)
{
    port.SetSystemPorts([] { return QList<comm::SystemPort>{}; });
}

// A component set to COMn, not yet opened.
inline std::unique_ptr<TVaComm> MakePort(int portNum)
{
    auto port = std::make_unique<TVaComm>();
    NoSystemPorts(*port);
    port->SetPortNum(portNum);
    return port;
}

} // namespace testing
