/*
 * Measures how fast AIStreamDecoder turns a synthetic chat stream into an answer. The stream is
 * built once outside the timed loop; each iteration then splits it into lines, feeds them to a new
 * decoder until the input or the decoder is done, and finishes the decoder to get the text.
 */
#include <cstring>

#include <QByteArray>
#include <QString>

#include <benchmark/benchmark.h>

#include "ai/AIStreamDecoder.h"

namespace {

constexpr int kEventCount = 20000;
constexpr qsizetype kStreamBytes = 2 * 1024 * 1024;

// 20,000 small content events padded to 2 MB in all, as a chat service streams them.
QByteArray makeStream()
{
    QByteArray stream;
    stream.reserve(kStreamBytes + 64);
    const qsizetype perEvent = kStreamBytes / kEventCount;
    for (int i = 0; i < kEventCount; ++i) {
        QByteArray event =
            R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","model":"bench","choices":[{"index":0,"delta":{"content":"tok)"
            + QByteArray::number(i) + R"( "}}]})";
        // Pad with a comment line so each event has the same share of the 2 MB.
        const qsizetype padding = perEvent - event.size() - 4;
        stream += event + "\n\n";
        if (padding > 2)
            stream += ':' + QByteArray(padding - 1, ' ') + '\n';
    }
    stream += "data: [DONE]\n\n";
    return stream;
}

void DecodeTwoMegabyteStream(benchmark::State& state)
{
    const QByteArray stream = makeStream();
    qsizetype characters = 0;
    for (auto _ : state) {
        AIStreamDecoder decoder(false, QStringLiteral("bench"));
        const char* data = stream.constData();
        const qsizetype size = stream.size();
        qsizetype offset = 0;
        while (offset < size && !decoder.done) {
            // A last line without a newline runs to the end of the data. For "ab\r\n" at offset 0,
            // end is 3, the length drops from 3 to 2 with the carriage return, and the next line
            // starts at 4.
            const void* found = std::memchr(data + offset, '\n', static_cast<size_t>(size - offset));
            const qsizetype end = found ? static_cast<const char*>(found) - data : size;
            qsizetype length = end - offset;
            if (length > 0 && data[offset + length - 1] == '\r')
                --length;
            // Blank lines are passed on too, as they separate events in such a stream. The
            // conversion from UTF-8 is part of the measured time.
            if (auto event = decoder.consume(QString::fromUtf8(data + offset, length)))
                benchmark::DoNotOptimize(event->text.size());
            offset = end + 1;
        }
        decoder.dispatchEvent();
        characters = decoder.finish().text.size();
    }
    // The closing [DONE] line is not counted as an event.
    state.SetItemsProcessed(state.iterations() * kEventCount);
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["events_per_second"] = benchmark::Counter(
        double(state.iterations()) * kEventCount, benchmark::Counter::kIsRate);
    state.counters["answer_characters"] = double(characters);
}

}  // namespace

BENCHMARK(DecodeTwoMegabyteStream)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
