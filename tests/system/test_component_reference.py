"""docs/components.md is made from the specification document that doverin serves.

After changing a specification.yaml, renew it with: UPDATE_DOCS=1 ./hub test component_reference
"""

import itertools
import os

from support.hub import CHECKOUT

INTRODUCTION = """\
# Components

<!-- Generated from src/automation/components/*/specification.yaml. Renew it with
     UPDATE_DOCS=1 ./hub test component_reference -->

Every kind that the action editor knows, with its properties. [Actions](actions.md) explains how
they are put together. The defaults are those that an editor fills in; an action written by hand
should give every required property itself. An encrypted property holds the output of
`doverin password`.

A few kinds run without being listed here: `Empty` passes its payload on, `Debug` logs every
variable, and `Generator` posts the value of `Expr` for each `Index` below `Count`. `SQLiteQuery`
and `SQLiteExec` run under the names `SQLite3Query` and `SQLite3Exec`.
"""


def text(localized):
    return localized["Default"].strip()


def property_row(entry):
    if entry["UIType"] == "BaseProperty":
        group = f"[{entry['Default']}](#base-properties-{entry['Default'].lower()})"
        cells = ["`BaseProperty`", "name", "", f"{text(entry['Description'])} See {group}."]
    else:
        marks = [entry["UIType"].lower()] + ["required"] * entry["Required"] + ["encrypted"] * entry["Encrypt"]
        choices = ", ".join(f"`{choice['Value']}`" if choice["Value"] else "empty"
                            for choice in entry["Enumeration"] or [])
        lead = "For example" if entry["EnumerationEditable"] else "One of"
        meaning = text(entry["Description"]) + (f" {lead} {choices}." if choices else "")
        cells = [f"`{entry['Id']}`", ", ".join(marks), entry["Default"] and f"`{entry['Default']}`", meaning]
    return "| " + " | ".join(cell.replace("|", "\\|").replace("\n", " ") for cell in cells) + " |"


def section(heading, description, properties):
    table = ["| property | type | default | meaning |", "|---|---|---|---|", *map(property_row, properties)]
    return [heading, description] + ["\n".join(table)] * bool(properties)


def render(document):
    categories = [(name, list(kinds)) for name, kinds in
                  itertools.groupby(document["Components"], lambda kind: kind["Category"])]
    index = [f"- **{name}:** " + ", ".join(f"[{kind['Kind']}](#{kind['Kind'].lower()})" for kind in kinds)
             for name, kinds in categories]
    blocks = [INTRODUCTION.strip(), "\n".join(index)]
    for name, kinds in categories:
        blocks.append(f"## {name}")
        for kind in kinds:
            description = f"{text(kind['Summary'])} {text(kind['Description'])}"
            blocks += section(f"### {kind['Kind']}", description, kind["Properties"])
    for group in document["BaseProperties"]:
        blocks += section(f"## Base properties {group['Category']}", text(group["Description"]),
                          group["Properties"])
    return "\n\n".join(blocks) + "\n"


def test_the_reference_matches_the_document(actions):
    reference = CHECKOUT / "docs/components.md"
    rendered = render(actions.api.get("/spec").json())
    if os.environ.get("UPDATE_DOCS"):
        reference.write_text(rendered)
    assert reference.read_text() == rendered
