// Reads the works list the tab shows: one {id, state} per table row, in document order, for the rows that show
// a work id of at least 10 digits and a cell holding exactly one of the site's review states. Given a title, only
// the rows in whose text the title is one whole line: a cell of its own, or a line of a cell that also holds the
// cover and the id ("落日未寄出（DJ舞曲）" is another title than "落日未寄出"). A function: the program calls it.
((title) => {
  const states = ['待授权', '审核中', '已上架', '未通过', '已下架'];
  const workID = /作品\s*ID\s*[:：]\s*(\d{10,})/i;
  const textOf = (element) => String(element.innerText ?? element.textContent ?? '');
  const lines = (element) => textOf(element).split(/[\r\n\t]+/).map((line) => line.trim());
  const rows = [];
  for (const row of document.querySelectorAll('tr')) {
    const id = textOf(row).match(workID);
    if (!id) continue;
    const cells = [...row.querySelectorAll('td')];
    if (title !== undefined && !cells.some((td) => lines(td).includes(title))) continue;
    const cell = cells.find((td) => states.includes(textOf(td).trim()));
    if (cell) rows.push({ id: id[1], state: textOf(cell).trim() });
  }
  return rows;
})
