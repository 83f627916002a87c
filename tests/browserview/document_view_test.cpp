#include "browserview/document_view.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_view.h"

namespace {

using browserview::BrowserView;
using browserview::DocumentTrust;
using browserview::DocumentView;

// A view of document `number` over `view` whose scripts the test collects.
std::function<std::shared_ptr<DocumentView>()> viewOf(const std::shared_ptr<BrowserView>& view,
                                                      std::vector<std::string>* scripts) {
  return [view, scripts] {
    return std::make_shared<DocumentView>(
        view, view->nativeWindow(), [scripts](std::string script) { scripts->push_back(script); });
  };
}

TEST(DocumentTrust, TrustsOnlyADocumentWhoseReportedOriginIsTheAllowedOne) {
  const struct {
    std::optional<std::string> allowed;
    std::string reported;
    bool trusted;
  } cases[] = {
      {"http://srv.test:80", "http://srv.test", true},
      {"http://srv.test:80", "http://SRV.test:80", true},
      {"http://srv.test:80", "null", false},  // a sandboxed document of the server
      {"http://srv.test:80", "", false},
      {"http://srv.test:80", "https://srv.test", false},
      {"http://srv.test:80", "http://srv.test:8080", false},
      {"http://srv.test:80", "http://other.test", false},
      {"http://srv.test:80", "file://", false},
      {std::nullopt, "http://any.test", true},  // not restricted (yet): any real origin
      {std::nullopt, "null", false},            // but never an opaque one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    auto fake = std::make_shared<testsupport::FakeView>(7);
    std::vector<std::string> scripts;
    DocumentTrust trust;
    if (c.allowed) trust.restrictToOrigin(*c.allowed);
    const std::uint64_t document = trust.documentStarted();
    EXPECT_EQ(trust.current(), nullptr) << "nothing before the engine tells the origin";
    EXPECT_EQ(trust.originReported(document, c.reported, viewOf(fake, &scripts)), c.trusted);
    const std::shared_ptr<BrowserView> current = trust.current();
    EXPECT_EQ(current != nullptr, c.trusted);
    if (current) {
      EXPECT_EQ(current->nativeWindow(), 7u);
    }
  }
}

TEST(DocumentTrust, ANewDocumentEndsTheTrustOfTheOneBeforeAndItsLateReportCountsForNothing) {
  auto fake = std::make_shared<testsupport::FakeView>();
  std::vector<std::string> scripts;
  DocumentTrust trust;
  trust.restrictToOrigin("https://srv.test:443");
  const std::uint64_t first = trust.documentStarted();
  ASSERT_TRUE(trust.originReported(first, "https://srv.test", viewOf(fake, &scripts)));
  const std::weak_ptr<BrowserView> firstView = trust.current();
  EXPECT_TRUE(trust.isShown(first));

  const std::uint64_t second = trust.documentStarted();
  EXPECT_FALSE(trust.isShown(first));
  EXPECT_TRUE(firstView.expired()) << "whoever holds the old document weakly finds it gone";
  // The first document's report arriving late, and a second report of the new one, change
  // nothing; only the new document's own report does.
  EXPECT_FALSE(trust.originReported(first, "https://srv.test", viewOf(fake, &scripts)));
  EXPECT_EQ(trust.current(), nullptr);
  ASSERT_TRUE(trust.originReported(second, "https://srv.test", viewOf(fake, &scripts)));
  const std::shared_ptr<BrowserView> secondView = trust.current();
  EXPECT_FALSE(trust.originReported(second, "https://srv.test", viewOf(fake, &scripts)));
  EXPECT_EQ(trust.current(), secondView);

  // Gone without a successor (the page's process ended, the window closed).
  EXPECT_TRUE(trust.documentEnded());
  EXPECT_EQ(trust.current(), nullptr);
  EXPECT_FALSE(trust.isShown(second));
  EXPECT_FALSE(trust.documentEnded()) << "no change the second time";
}

TEST(DocumentView, ScriptsGoToItsDocumentAndPostedTasksKeepItUntilTheyRan) {
  auto fake = std::make_shared<testsupport::FakeView>(9);
  std::vector<std::string> scripts;
  std::shared_ptr<DocumentView> document = viewOf(fake, &scripts)();
  document->eval("window.veskKey && window.veskKey(\"down\", \"Tab\")");
  EXPECT_EQ(scripts,
            std::vector<std::string>{"window.veskKey && window.veskKey(\"down\", \"Tab\")"});
  EXPECT_TRUE(fake->argumentsOf("eval").empty()) << "not into whatever the view shows";

  // As the key rules post: the task uses the view by a plain pointer, and the caller lets go.
  BrowserView* raw = document.get();
  document->post([raw] { raw->eval("later"); });
  const std::weak_ptr<DocumentView> watched = document;
  document.reset();
  EXPECT_FALSE(watched.expired());
  EXPECT_EQ(fake->runPosted(), 1u);
  EXPECT_EQ(scripts.back(), "later");
  EXPECT_TRUE(watched.expired());

  // The view's other operations are the view's; once it is gone they do nothing.
  std::shared_ptr<DocumentView> again = viewOf(fake, &scripts)();
  again->setTitle("Titel");
  EXPECT_EQ(fake->argumentsOf("setTitle"), std::vector<std::string>{"Titel"});
  std::weak_ptr<testsupport::FakeView> weakFake = fake;
  fake.reset();
  again->post([] { FAIL() << "posted to a view that is gone"; });
  again->setTitle("nie");
  EXPECT_TRUE(weakFake.expired());
}

}  // namespace
