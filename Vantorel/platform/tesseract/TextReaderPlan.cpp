/*
 * Takes the smallest of several bounds as the reader count, in 64-bit arithmetic so that pixel and
 * byte counts don't overflow an int.
 */
#include "platform/tesseract/TextReaderPlan.h"

#include <algorithm>

TextReaderPlan TextReaderPlan::choose(const Inputs& inputs)
{
    TextReaderPlan plan;
    plan.engineBudgetBytes = kMaxEngineBytes;
    if (inputs.availableBytes)
        plan.engineBudgetBytes = std::min(
            plan.engineBudgetBytes, std::max<std::int64_t>(0, *inputs.availableBytes) / kAvailableMemoryDivisor);

    const std::int64_t pixels = std::int64_t(std::max(0, inputs.imageWidth)) * std::max(0, inputs.imageHeight);
    std::int64_t readers = kMaxReaders;
    readers = std::min<std::int64_t>(readers, inputs.bands);
    // Rounded up: 12,000 pixels allow one reader, 12,001 allow two.
    readers = std::min(readers, (pixels + kPixelsPerReader - 1) / kPixelsPerReader);
    readers = std::min<std::int64_t>(readers, inputs.cores - 1);
    if (inputs.readerBytes > 0)
        readers = std::min(readers, plan.engineBudgetBytes / inputs.readerBytes);
    // The lower bound turns a 0, as from a single core or a used-up budget, into one reader. Must
    // be set before enginesPerString, which it caps.
    plan.readers = int(std::clamp<std::int64_t>(readers, 1, kMaxReaders));
    const std::int64_t bands = std::max(0, inputs.bands);
    plan.enginesPerString
        = int(std::clamp<std::int64_t>((bands + kBandsPerEngineStart - 1) / kBandsPerEngineStart, 1, plan.readers));
    return plan;
}
