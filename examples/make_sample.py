#!/usr/bin/python3
"""Writes sample.pdf, the file `scripts/run` converts when it is given none: one page with
headings, a paragraph, a bulleted list and a ruled table. Needs python3-reportlab."""
import os

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.platypus import (ListFlowable, ListItem, Paragraph, SimpleDocTemplate, Spacer,
                                Table, TableStyle)

HERE = os.path.dirname(os.path.abspath(__file__))
styles = getSampleStyleSheet()

story = [
    Paragraph("Field notes from the harbour", styles["Title"]),
    Paragraph("Morning survey", styles["Heading1"]),
    Paragraph("The tide was low at seven. Three boats left before the fog lifted, and the "
              "market opened an hour late.", styles["BodyText"]),
    Paragraph("What we counted", styles["Heading2"]),
    ListFlowable([ListItem(Paragraph(text, styles["BodyText"])) for text in
                  ("Gulls on the north pier", "Crates of herring at the market",
                   "Nets hung out to dry")], bulletType="bullet"),
    Spacer(1, 12),
    Paragraph("Catch by boat", styles["Heading2"]),
]
table = Table([["Boat", "Crew", "Catch (kg)"],
               ["Marta", "4", "320"],
               ["Northern Star", "6", "515"],
               ["Little Wren", "2", "95"]])
table.setStyle(TableStyle([("GRID", (0, 0), (-1, -1), 0.5, colors.black),
                           ("FONTNAME", (0, 0), (-1, 0), "Helvetica-Bold")]))
story.append(table)

doc = SimpleDocTemplate(os.path.join(HERE, "sample.pdf"), pagesize=A4, title="Field notes",
                        author="libtavlo", invariant=1)
doc.build(story)
