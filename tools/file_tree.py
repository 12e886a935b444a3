"""Writes a tree of files from a map of names to bytes: the demo tree, and the trees the tests
and the benchmark pack."""
import os


def write_tree(root, files):
    """Writes files (name with forward slashes -> bytes) under root; a name ending in "/" with
    None makes an empty folder. Gives files back."""
    for name, data in files.items():
        path = os.path.join(root, *name.rstrip("/").split("/"))
        if data is None:
            os.makedirs(path, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
    return files
