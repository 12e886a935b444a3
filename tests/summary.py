"""The one line every test runner ends with, which scripts/test and the CI read: a skipped test
is neither passed nor failed, and says so."""


def line(passed, failed, skipped):
    return f"{passed} passed, {failed} failed, {skipped} skipped"


def of_unittest(result):
    """The line for a unittest result: errors count as failures, skips apart."""
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skipped = len(result.skipped)
    return line(result.testsRun - failed - skipped, failed, skipped)
