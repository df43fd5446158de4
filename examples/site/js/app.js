window.onload = function () {
  document.getElementById('state').textContent = 'Ready';
};
