"""The host tools' tests."""
