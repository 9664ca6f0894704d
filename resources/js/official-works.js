// Reads the works list the tab shows: one {id, state} per table row, in document order, for the rows that show
// a work id of at least 10 digits and a cell holding exactly one of the site's review states. Given a title, only
// the rows with a cell that shows exactly that title. A function: the program calls it.
((title) => {
  const states = ['待授权', '审核中', '已上架', '未通过', '已下架'];
  const workID = /作品\s*ID\s*[:：]\s*(\d{10,})/i;
  const textOf = (element) => String(element.innerText ?? element.textContent ?? '');
  const rows = [];
  for (const row of document.querySelectorAll('tr')) {
    const id = textOf(row).match(workID);
    if (!id) continue;
    const cells = [...row.querySelectorAll('td')];
    if (title !== undefined && !cells.some((td) => textOf(td).trim() === title)) continue;
    const cell = cells.find((td) => states.includes(textOf(td).trim()));
    if (cell) rows.push({ id: id[1], state: textOf(cell).trim() });
  }
  return rows;
})
