// The queue between the converter's decoding and encoding threads, for every size of chunk.

#include "converter/media/SampleQueue.h"

#include <QTest>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

// Drives SampleQueue from outside, the way two threads use it: one pushes decoded chunks and one
// pops frames to encode. It checks only what comes out: every sample arrives, in order, on its own
// channel, and cancel releases a push that is waiting for room.
class SampleQueueTest : public QObject
{
    Q_OBJECT

private slots:
    // The columns are the queue's capacity, the samples per push and the samples per pop. The
    // "chunk many times the capacity" row sends 7 × 7777 = 54439 samples through a 1000-sample
    // queue, so it passes only if a push larger than the whole queue is taken in parts while the
    // consumer drains it.
    void passesEveryChunkSize_data()
    {
        QTest::addColumn<int>("capacity");
        QTest::addColumn<int>("chunk");
        QTest::addColumn<int>("frame");
        QTest::newRow("small chunks") << 96000 << 1152 << 1152;
        QTest::newRow("chunk nearly the capacity") << 96000 << 95000 << 1152;
        QTest::newRow("chunk the capacity") << 96000 << 96000 << 1152;
        QTest::newRow("chunk above the capacity") << 96000 << 104490 << 1152;
        QTest::newRow("chunk many times the capacity") << 1000 << 7777 << 1152;
        QTest::newRow("frame above the capacity") << 1000 << 300 << 1152;
        QTest::newRow("frame the capacity") << 1152 << 1000 << 1152;
        QTest::newRow("one sample at a time") << 3 << 1 << 2;
        QTest::newRow("odd sizes") << 4097 << 4095 << 1153;
    }
    void passesEveryChunkSize()
    {
        QFETCH(int, capacity);
        QFETCH(int, chunk);
        QFETCH(int, frame);
        constexpr int Chunks = 7;
        SampleQueue queue(AV_SAMPLE_FMT_FLTP, 2, capacity);

        // Each sample holds its running number, so order and loss both show.
        auto producer = std::async(std::launch::async, [&] {
            std::vector<float> left(static_cast<std::size_t>(chunk));
            std::vector<float> right(left.size());
            for (int c = 0; c < Chunks; ++c) {
                for (int i = 0; i < chunk; ++i) {
                    // The right channel holds the negated value, so a pop that swaps or mixes the
                    // planes also fails. With chunk 1152, sample 5 of chunk 2 is 2309 on the left
                    // and -2309 on the right.
                    left[std::size_t(i)] = float(c * chunk + i);
                    right[std::size_t(i)] = -left[std::size_t(i)];
                }
                const std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(left.data()),
                                                reinterpret_cast<std::uint8_t*>(right.data())};
                if (!queue.push(planes, chunk))
                    return false;
            }
            // The consumer's loop ends only when pop returns 0 or less, which the test expects
            // once the producer has called finish after its last push.
            queue.finish();
            return true;
        });
        auto consumer = std::async(std::launch::async, [&] {
            std::vector<float> left(static_cast<std::size_t>(frame));
            std::vector<float> right(left.size());
            std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(left.data()),
                                      reinterpret_cast<std::uint8_t*>(right.data())};
            int received = 0;
            bool inOrder = true;
            // A pop may return fewer than frame samples, and received carries the running number
            // on. With "odd sizes", 7 × 4095 = 28665 samples arrive as 24 full frames of 1153 and
            // a last frame of 993.
            for (int got; (got = queue.pop(planes, frame)) > 0;) {
                for (int i = 0; i < got; ++i) {
                    inOrder = inOrder && left[std::size_t(i)] == float(received + i) &&
                              right[std::size_t(i)] == -float(received + i);
                }
                received += got;
            }
            // -1 can never equal Chunks * chunk, so disorder and loss both fail the same
            // comparison below.
            return inOrder ? received : -1;
        });

        // A deadlock fails here at once instead of hanging: cancelling frees both sides.
        const bool ended = consumer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (!ended)
            queue.cancel();
        QVERIFY2(ended, "the queue deadlocked");
        QVERIFY(producer.get());
        QCOMPARE(consumer.get(), Chunks * chunk);
    }

    void cancelFreesAWaitingProducer()
    {
        // One mono float channel holding 100 samples, so a push of 250 cannot complete while
        // nothing pops.
        SampleQueue queue(AV_SAMPLE_FMT_FLTP, 1, 100);
        std::vector<float> samples(250);
        const std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(samples.data())};
        auto producer = std::async(std::launch::async, [&] { return queue.push(planes, 250); });
        // Nobody pops: the producer waits for room until the consumer gives up.
        QVERIFY(producer.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout);
        queue.cancel();
        QVERIFY(producer.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        // A push ended by cancel reports false.
        QVERIFY(!producer.get());
    }

    void packedSamplesKeepTheirChannels()
    {
        // Packed 16-bit stereo means one plane with left and right interleaved: 7 frames are 14
        // values, and the queue holds 5 frames.
        SampleQueue queue(AV_SAMPLE_FMT_S16, 2, 5);
        std::vector<std::int16_t> in{1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6, 7, -7};
        auto producer = std::async(std::launch::async, [&] {
            const std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(in.data())};
            const bool pushed = queue.push(planes, 7);
            queue.finish();
            return pushed;
        });
        std::vector<std::int16_t> out(14);
        std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(out.data())};
        const int first = queue.pop(planes, 4);
        // Advances in bytes: frames × 2 channels × 2 bytes. After a first pop of 4 frames, the
        // second pop writes from out[8].
        planes[0] += first * 2 * sizeof(std::int16_t);
        const int second = queue.pop(planes, 4);
        QVERIFY(producer.get());
        // Only two pops of at most 4 frames are made, so all 7 frames come back only if the first
        // pop returns at least 3.
        QCOMPARE(first + second, 7);
        QCOMPARE(out, in);
    }
};

QTEST_GUILESS_MAIN(SampleQueueTest)
#include "tst_samplequeue.moc"
