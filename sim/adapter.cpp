// SPDX-License-Identifier: MIT
#include "sim/adapter.h"

#include <array>
#include <utility>

namespace sim
{

namespace
{

struct Model {
    Adapter adapter;
    const char* name;
};

constexpr std::array kModels{
    Model{Adapter::Uart, "uart"},
    Model{Adapter::Ftdi, "ftdi"},
    Model{Adapter::Uno, "uno"},
    Model{Adapter::Cp210x, "cp210x"},
    Model{Adapter::LowLatency, "lowlatency"},
    Model{Adapter::Instant, "instant"},
};

constexpr qsizetype kFifoTrigger = 8;      // 16550A receive FIFO interrupt level
constexpr qsizetype kUartTimeoutChars = 4; // its receive time-out, in character times

Micros CharTimes(qsizetype count)
{
    return kCharTime * Micros::rep(count);
}

// The adapter passes on what it holds at each tick of its free-running `period`. (An FTDI chip
// also sends a full 62-byte packet at once, which at 9600 bit/s never fills within 16 ms.)
std::vector<Write> Ticked(QByteArrayView bytes, Micros start, Micros period)
{
    std::vector<Write> writes;
    QByteArray held;
    Micros heldTick{};
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const Micros arrived = start + CharTimes(i + 1);
        const Micros tick = period * ((arrived.count() + period.count() - 1) / period.count());
        if (!held.isEmpty() && tick != heldTick)
            writes.push_back({heldTick, std::exchange(held, {})});
        if (held.isEmpty())
            heldTick = tick;
        held.append(bytes[i]);
    }
    if (!held.isEmpty())
        writes.push_back({heldTick, held});
    return writes;
}

} // namespace

QList<QByteArray> AdapterNames()
{
    QList<QByteArray> names;
    for (const Model& model : kModels)
        names.append(model.name);
    return names;
}

std::optional<Adapter> AdapterByName(QByteArrayView name)
{
    for (const Model& model : kModels)
        if (name == model.name)
            return model.adapter;
    return std::nullopt;
}

Micros LineEnd(Adapter adapter, Micros start, qsizetype size)
{
    return adapter == Adapter::Instant ? start : start + CharTimes(size);
}

std::vector<Write> Deliveries(Adapter adapter, QByteArrayView bytes, Micros start)
{
    if (bytes.isEmpty())
        return {};
    switch (adapter) {
    case Adapter::Instant:
        return {{start, bytes.toByteArray()}};
    case Adapter::LowLatency:
        return Ticked(bytes, start, Micros(1));
    case Adapter::Cp210x:
        return Ticked(bytes, start, Micros(1000));
    case Adapter::Uno:
        return Ticked(bytes, start, Micros(4100));
    case Adapter::Ftdi:
        return Ticked(bytes, start, Micros(16000));
    case Adapter::Uart: {
        // The FIFO raises its interrupt at each eighth byte; what is left over waits for the
        // receive time-out after the last byte.
        std::vector<Write> writes;
        qsizetype done = 0;
        for (qsizetype i = kFifoTrigger; i <= bytes.size(); i += kFifoTrigger) {
            writes.push_back({start + CharTimes(i), bytes.sliced(done, i - done).toByteArray()});
            done = i;
        }
        if (done < bytes.size())
            writes.push_back({start + CharTimes(bytes.size() + kUartTimeoutChars),
                              bytes.sliced(done).toByteArray()});
        return writes;
    }
    }
    return {};
}

} // namespace sim
