// What the offer dialog and the failure dialog ask of the dialog plug-in.
#include <gtest/gtest.h>

#include "install_task.hpp"
#include "offer_dialog.hpp"

namespace bu = brimvale::update;

const std::string_view brimvale::DOWNLOAD_PAGE_HOST = "brimvale.example";

namespace {

TEST(OfferDialog, Request) {
  bu::UpdateOffer offer;
  offer.current_version = "1.0.2";
  offer.version = "1.0.3";
  auto r = brimvale::offer_request(offer);
  EXPECT_EQ(r.title, "New version of Brimvale");
  EXPECT_EQ(r.message,
            "Brimvale 1.0.3 is ready (you have 1.0.2).\n\n"
            "Update now? It takes a few seconds and Brimvale opens again by itself.");
  EXPECT_EQ(r.kind, transom::MessageKind::Info);
  EXPECT_EQ(r.buttons.kind, transom::MessageButtons::Kind::OkCancelCustom);
  EXPECT_EQ(r.buttons.ok_label, "Update now");
  EXPECT_EQ(r.buttons.cancel_label, "Later");
  EXPECT_FALSE(r.parent);
  // Versions go in as they are, build metadata and pre-release included.
  std::string other = brimvale::offer_message("2.0.0-beta.1", "1.0.2+build.5");
  EXPECT_EQ(other.substr(0, other.find('\n')), "Brimvale 2.0.0-beta.1 is ready (you have 1.0.2+build.5).");
}

TEST(FailureDialog, Request) {
  auto r = brimvale::failure_request(bu::UpdateError::request_rejected(bu::download_rejected_text(404)),
                                     brimvale::DOWNLOAD_PAGE_HOST);
  EXPECT_EQ(r.title, "Update failed");
  EXPECT_EQ(r.message,
            "The update did not install (`Download request failed with status: 404 Not Found`). "
            "Download Brimvale again from brimvale.example/download.");
  EXPECT_EQ(r.kind, transom::MessageKind::Warning);
  EXPECT_EQ(r.buttons.kind, transom::MessageButtons::Kind::Ok);
  EXPECT_FALSE(r.parent);
}

}  // namespace
