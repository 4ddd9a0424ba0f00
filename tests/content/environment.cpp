#include "content/content_fixture.h"

// Ends the shared application once every test has run.
static ::testing::Environment* const kContentHarness =
    ::testing::AddGlobalTestEnvironment(new qv::test::ContentHarness);
