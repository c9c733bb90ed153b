/*
 * Checks that pixels read from an X server's root window through shared memory match those read
 * over its socket. The screen is painted with a known patch, read back by both routes and through
 * capture, and compared at four bytes a pixel. One test measures the shared segments still mapped
 * after a capture, and another starts a server without the extension to exercise the socket route.
 * Each test runs its own server, which must be up before the connection opens.
 */
#include "services/platform/linux_desktop/x11_shared_image.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

#include "services/platform/linux_desktop/x11_operations.h"
#include "support/headless_desktop.h"
#include "support/outside_programs.h"
#include "support/wait.h"

namespace q7::x11 {
namespace {

using namespace Qt::StringLiterals;

// A patch on the root window, drawn by the connection itself.
void paintPatch(Connection &connection, uint32_t colour = 0x336699) {
  xcb_connection_t *c = connection.raw();
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, connection.root(), XCB_GC_FOREGROUND, &colour);
  // Covers x 10 to 109 and y 20 to 69, so (109, 69) is the last painted pixel and (110, 70) lies
  // just outside.
  const xcb_rectangle_t patch{10, 20, 100, 50};
  xcb_poly_fill_rectangle(c, connection.root(), gc, 1, &patch);
  xcb_free_gc(c, gc);
  connection.sync();
}

// Asks for all planes (~0u) and copies the data, so the result outlives the reply. Without a reply
// it is empty, which cannot equal a real screen.
QByteArray throughTheSocket(Connection &connection, uint16_t width, uint16_t height) {
  xcb_connection_t *c = connection.raw();
  const auto image = reply(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, connection.root(), 0, 0, width, height, ~0u), nullptr));
  if (!image) return {};
  return QByteArray(reinterpret_cast<const char *>(xcb_get_image_data(image.get())),
                    xcb_get_image_data_length(image.get()));
}

// The bands put together; each must come once, in order, with whole rows.
std::optional<QByteArray> throughSharedMemory(Connection &connection, uint16_t width, uint16_t height) {
  std::optional<QByteArray> read;
  int nextRow = 0, bands = 0;
  const bool done = readSharedPixels(connection, connection.root(), 0, 0, width, height, [&](const SharedRows &band) {
    EXPECT_EQ(band.depth, 24);
    EXPECT_EQ(band.firstRow, nextRow);
    // Depth 24 still takes four bytes a pixel and rows carry no padding: at width 320 a row is
    // 1280 bytes.
    EXPECT_EQ(band.size, qsizetype(band.rows) * width * 4);
    // Set by the first band, so an empty optional means that no band came. The check after the
    // read then catches a failure reported after some bands were already delivered.
    if (!read) read = QByteArray();
    read->append(band.data, band.size);
    nextRow += band.rows;
    ++bands;
  });
  EXPECT_EQ(done, read.has_value());
  if (done) {
    EXPECT_EQ(nextRow, height);
    // Whole rows that fit in a band; the count below rounds up. With 300 rows to a band, 1080 rows
    // need (1080 + 299) / 300 = 4 bands, the last holding 180.
    const qsizetype rowsInABand = kSharedBandBytes / (qsizetype(width) * 4);
    EXPECT_EQ(bands, (height + rowsInABand - 1) / rowsInABand);
  }
  return read;
}

// Puts the four bytes together lowest first, so 99 66 33 ff reads as 0xff336699. At width 320,
// pixel (10, 20) starts at byte (20 * 320 + 10) * 4 = 25640.
uint32_t pixelAt(const QByteArray &bytes, int width, int x, int y) {
  const char *at = bytes.constData() + (qsizetype(y) * width + x) * 4;
  return (uint32_t(uint8_t(at[3])) << 24) | (uint32_t(uint8_t(at[2])) << 16) | (uint32_t(uint8_t(at[1])) << 8) |
         uint8_t(at[0]);
}

// Read through shared memory, the screen is what the socket reads; the
// capture gives it whole, and a capture still held keeps its picture while
// later ones are taken.
TEST(X11SharedImage, ReadsWhatTheSocketReads) {
  test::HeadlessDesktop desktop{{.windowManager = false}};
  ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
  const std::unique_ptr<Connection> connection = Connection::open(desktop.display());
  ASSERT_TRUE(connection);
  paintPatch(*connection);
  const uint16_t width = connection->screen()->width_in_pixels, height = connection->screen()->height_in_pixels;
  const std::optional<QByteArray> shared = throughSharedMemory(*connection, width, height);
  ASSERT_TRUE(shared) << "the server offers no shared memory";
  ASSERT_EQ(shared->size(), qsizetype(width) * height * 4);
  EXPECT_TRUE(*shared == throughTheSocket(*connection, width, height));

  const QByteArray first = capture(*connection).value(u"bytes"_s).toByteArray();
  ASSERT_EQ(first.size(), shared->size());
  // The top byte is 0xff because a capture is expected to come out opaque.
  EXPECT_EQ(pixelAt(first, width, 10, 20), 0xff336699u);
  EXPECT_EQ(pixelAt(first, width, 109, 69), 0xff336699u);
  EXPECT_NE(pixelAt(first, width, 110, 70), 0xff336699u);
  for (const uint32_t colour : {0x993366u, 0x669933u}) {
    paintPatch(*connection, colour);
    const QByteArray later = capture(*connection).value(u"bytes"_s).toByteArray();
    EXPECT_EQ(pixelAt(later, width, 10, 20), 0xff000000u | colour);
    EXPECT_EQ(pixelAt(first, width, 10, 20), 0xff336699u);
  }
}

// The segment the program keeps is a band's size, not a screen's: what a
// capture leaves mapped in the process after it is done.
TEST(X11SharedImage, KeepsNoScreenSizedSegment) {
  test::HeadlessDesktop desktop{{.windowManager = false}};
  ASSERT_TRUE(desktop.ok()) << desktop.error().toStdString();
  const std::unique_ptr<Connection> connection = Connection::open(desktop.display());
  ASSERT_TRUE(connection);
  const QByteArray bytes = capture(*connection).value(u"bytes"_s).toByteArray();
  ASSERT_EQ(bytes.size(), qsizetype(connection->screen()->width_in_pixels) * connection->screen()->height_in_pixels * 4);
  QFile maps(u"/proc/self/maps"_s);
  ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
  qsizetype shared = 0;
  for (const QByteArray &line : maps.readAll().split('\n')) {
    if (!line.contains("SYSV")) continue;
    // A line begins with its range in hex: 7f0000000000-7f0000100000 adds 0x100000, or 1048576
    // bytes.
    const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
    shared += qsizetype(range.value(1).toULongLong(nullptr, 16) - range.value(0).toULongLong(nullptr, 16));
  }
  // Without this, a capture that used no shared memory would pass the upper limit below.
  EXPECT_GT(shared, 0);
  EXPECT_LE(shared, 2 * kSharedBandBytes);
  // The screen must be larger than four bands, or the limit above would not tell a band from a
  // screen.
  EXPECT_LT(2 * kSharedBandBytes, bytes.size() / 2);
}

// A server without the extension (as one on another machine cannot reach
// our memory) is read through the socket.
TEST(X11SharedImage, AServerWithoutItIsReadThroughTheSocket) {
  QProcess server;
  // With -displayfd 1 the server picks a free display number and prints it on its standard output,
  // where the test waits for it.
  server.start(test::outsideProgram(u"Xvfb"_s), {u"-displayfd"_s, u"1"_s, u"-nolisten"_s, u"tcp"_s, u"-screen"_s, u"0"_s,
                                                 u"320x200x24"_s, u"-extension"_s, u"MIT-SHM"_s});
  ASSERT_TRUE(server.waitForStarted(10'000));
  const std::optional<QString> number = test::waitForLine(server, [](const QString &line) { return !line.isEmpty(); });
  ASSERT_TRUE(number) << server.readAllStandardError().toStdString();
  {
    // Lives in its own block so that the connection is closed before the server is stopped.
    const std::unique_ptr<Connection> connection = Connection::open(":" + number->toLatin1());
    ASSERT_TRUE(connection);
    paintPatch(*connection);
    EXPECT_FALSE(throughSharedMemory(*connection, 320, 200));
    const QByteArray captured = capture(*connection).value(u"bytes"_s).toByteArray();
    ASSERT_EQ(captured.size(), 320 * 200 * 4);
    QByteArray socket = throughTheSocket(*connection, 320, 200);
    // The socket's bytes come as the server stores them, while the capture's fourth bytes are
    // 0xff; bytes 3, 7, 11 and so on are set alike before comparing.
    for (qsizetype i = 3; i < socket.size(); i += 4) socket[i] = char(0xff);
    EXPECT_TRUE(captured == socket);
  }
  server.terminate();
  if (!server.waitForFinished(10'000)) server.kill();
  server.waitForFinished(10'000);
}

}  // namespace
}  // namespace q7::x11
