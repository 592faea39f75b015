/*
 * Checks that a shown message goes to the installed handler, and that a TError can be caught as an
 * Exception with its text intact.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/exception.h"
#include "platform/message.h"

TEST(Message, HandlerReceivesTextAndCanBeRestored)
{
    std::string seen;
    auto previous = platform::SetMessageHandler([&](const std::string& text) { seen = text; });
    platform::ShowMessage("Could not open file!");
    EXPECT_EQ(seen, "Could not open file!");
    // The handler refers to the local seen, so it must not stay installed after this test.
    platform::SetMessageHandler(previous);
}

TEST(Exception, FamilyCarriesMessage)
{
    try {
        throw TError("Editor not initialized!");
    } catch (const Exception& error) {
        EXPECT_EQ(error.Message(), "Editor not initialized!");
    }
}
