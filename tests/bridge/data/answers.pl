% answer(N, Pairs): one answer per case, some of them not lists of pairs on purpose.
answer(1, [(a, 1), foo, (b, x(y))]).
answer(2, 3).
answer(3, _).
answer(4, [(a, 1)|foo]).
answer(5, [(a, 1)|_]).
answer(6, [(a, 1), 7]).
answer(7, [("Camera", "two words"), ('C:/x', 'Upper'), (n, 1.5), (l, [1, 2]), (t, f(x, 'A b'))]).
answer(8, []).
answer(9, _) :- throw(error(type_error(integer, abc), _)).
answer(10, _) :- fail.
answer(11, [f(a, 1, extra), g(x), h, (b, 2)]).
answer(12, [(a, 1), "text"]).
